// The setting tables: key, section and default of every setting, in id order,
// built from the tables of qv3settings.h.
#include "core/config.h"

namespace qv::core {

const char* const kSectionNames[static_cast<int>(Section::End)] = {
    "Quorra3",       "ASSOC_PARMS",     "DIMSE_PARMS", "DUL_PARMS",
    "MESSAGE_PARMS", "TRANSPORT_PARMS", "MEDIA_PARMS"};

namespace {

// The rows come from the tables of qv3settings.h, each at its id.
template <class Row, int N>
struct RowTable {
  Row rows[N];
};

#define QV_COUNT_ROW(...) +1
static_assert(0 QV_INT_SETTINGS(QV_COUNT_ROW) == kIntSettingCount);
static_assert(0 QV_LONG_SETTINGS(QV_COUNT_ROW) == kLongSettingCount);
static_assert(0 QV_BOOL_SETTINGS(QV_COUNT_ROW) == kBoolSettingCount);
static_assert(0 QV_LOG_CLASSES(QV_COUNT_ROW) == kLogClassCount);
#undef QV_COUNT_ROW

// One row at its id: {id, key, section, default} (int, long and string).
#define QV_SETTING_ROW(id, key, section, value) \
  table.rows[id] = {id, #key, Section::section, value};

constexpr auto intRows() {
  RowTable<NumberSettingRow, kIntSettingCount> table{};
  QV_INT_SETTINGS(QV_SETTING_ROW)
  return table;
}

constexpr auto longRows() {
  RowTable<NumberSettingRow, kLongSettingCount> table{};
  QV_LONG_SETTINGS(QV_SETTING_ROW)
  return table;
}

// Ids without a key (46, 58-75) have no default and read as the empty text.
constexpr auto stringRows() {
  RowTable<StringSettingRow, kStringSettingCount> table{};
  for (int id = 0; id < kStringSettingCount; ++id) {
    table.rows[id] = {id, nullptr, Section::MESSAGE_PARMS, ""};
  }
  QV_STRING_SETTINGS(QV_SETTING_ROW)
  return table;
}

#undef QV_SETTING_ROW

constexpr auto boolRows() {
  RowTable<BoolSettingRow, kBoolSettingCount> table{};
#define QV_ROW(id, key, section, value, keptOut) \
  table.rows[id] = {id, #key, Section::section, (value) != 0, (keptOut) != 0};
  QV_BOOL_SETTINGS(QV_ROW)
#undef QV_ROW
  return table;
}

constexpr RowTable<const char*, kLogClassCount> logClassRows() {
  RowTable<const char*, kLogClassCount> table{};
#define QV_ROW(id, key, section) table.rows[id] = #key;
  QV_LOG_CLASSES(QV_ROW)
#undef QV_ROW
  return table;
}

// Every id of a contiguous table has its row.
template <class Row, int N>
constexpr bool everyIdFilled(const RowTable<Row, N>& table) {
  for (int id = 0; id < N; ++id) {
    if (table.rows[id].id != id || table.rows[id].key == nullptr) return false;
  }
  return true;
}

constexpr auto kIntRows = intRows();
constexpr auto kLongRows = longRows();
constexpr auto kBoolRows = boolRows();
constexpr auto kStringRows = stringRows();
constexpr auto kLogClassRows = logClassRows();
static_assert(everyIdFilled(kIntRows) && everyIdFilled(kLongRows) && everyIdFilled(kBoolRows));

}  // namespace

const NumberSettingRow (&kIntSettings)[kIntSettingCount] = kIntRows.rows;
const NumberSettingRow (&kLongSettings)[kLongSettingCount] = kLongRows.rows;
const BoolSettingRow (&kBoolSettings)[kBoolSettingCount] = kBoolRows.rows;
const StringSettingRow (&kStringSettings)[kStringSettingCount] = kStringRows.rows;
const char* const (&kLogClassKeys)[kLogClassCount] = kLogClassRows.rows;

}  // namespace qv::core
