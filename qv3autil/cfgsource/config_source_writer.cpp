// The layout of the generated configuration source: a copy of the record's
// declaration, the service, item and applications tables as arrays, and
// QV_Config_Values, which fills the record and hands it over.  The record's
// 32-bit fields are declared uint32_t, as the library reads them.
#include "config_source_writer.h"

#include <cinttypes>
#include <string>

#include "c_text.h"

namespace qv::cfgsource {

namespace {

// These counts are the array sizes written into the record declaration and the loop bounds of the
// function. They must agree with the ConfigStructure the library reads, field for field.
constexpr int kTextSettings = 90;
constexpr int kIntSettings = 31;
constexpr int kLogClasses = 12;
constexpr int kBoolSettings = 86;
constexpr int kLongSettings = 4;
// A service whose P05 entry equals this value may have a member array (see hasMemberArray).
constexpr int kMetaService = 20;
// Entries written per line in int arrays; uint32_t masks use the next count.
constexpr int kValuesPerLine = 17;
constexpr int kMasksPerLine = 10;

// The generated code calls memset, so string.h is included ahead of the library header.
void writeHeader(std::FILE* out) {
  std::fputs("/*\n", out);
  std::fputs("\tTarn DICOM Advanced Tool Kit\n", out);
  std::fputs("\tConfiguration Information Source File\n\n", out);
  std::fputs("\tCompile this source code and include the object file when linking\n", out);
  std::fputs("\ta Tarn DICOM application.  Doing so eliminates the need for reading\n", out);
  std::fputs("\tconfiguration files at run time.\n\n", out);
  std::fputs("\tNOTE: If this module is linked with your program you must specify\n", out);
  std::fputs("\t      'QV_Config_Values' function as the first parameter\n", out);
  std::fputs("\t      int the QV_Library_Initialization() function call.\n", out);
  std::fputs("*/\n\n", out);
  std::fputs("#include <string.h>\n", out);
  std::fputs("#include \"qv3msg.h\"\n\n", out);
}

// The fields are written in the same order and with the same types as the record the library
// reads. Reordering or resizing any of them here breaks the record QV_Config_Values hands over.
void writeRecordDeclaration(std::FILE* out) {
  std::fputs("static struct ConfigStructure {\n", out);
  std::fputs("    char*           Version;\n", out);
  std::fprintf(out, "    char*           A1[%d];\n", kTextSettings);
  std::fprintf(out, "    ZUV_BOOLEAN     A2[%d];\n", kTextSettings);
  std::fprintf(out, "    int             A3[%d];\n", kIntSettings);
  std::fprintf(out, "    int             A4[%d];\n", kLogClasses);
  std::fprintf(out, "    ZUV_BOOLEAN     A5[%d];\n", kBoolSettings);
  std::fprintf(out, "    uint32_t        A6[%d];\n", kLongSettings);
  std::fputs("    int             I01;\n", out);
  std::fputs("    char**          P01;\n", out);
  std::fputs("    char**          P02;\n", out);
  std::fputs("    uint32_t*       P03;\n", out);
  std::fputs("    int*            P04;\n", out);
  std::fputs("    int*            P05;\n", out);
  std::fputs("    int*            P06;\n", out);
  std::fputs("    int**           P07;\n", out);
  std::fputs("    int             I02;\n", out);
  std::fputs("    char**          P08;\n", out);
  std::fputs("    int*            P09;\n", out);
  std::fputs("    char**          P10;\n", out);
  std::fputs("} Cfg;\n", out);
}

// C has no arrays of size 0: an empty table is written with one unused
// entry (its count stays 0).
int arraySize(int count) {
  // For example, a count of 0 gives an array of size 1; the writers below then emit a single NULL
  // or 0 for it.
  return count > 0 ? count : 1;
}

void writeTextEntries(std::FILE* out, char* const* texts, int count) {
  // This single NULL matches the size of 1 that arraySize gives an empty table.
  if (count <= 0 || texts == nullptr) {
    std::fputs("\tNULL\n", out);
    return;
  }
  for (int i = 0; i < count; ++i) {
    // The last entry has no trailing comma.
    const char* separator = i + 1 < count ? "," : "";
    if (texts[i] == nullptr)
      std::fprintf(out, "\tNULL%s\n", separator);
    else
      std::fprintf(out, "\t\"%s\"%s\n", escapeNarrow(texts[i]).c_str(), separator);
  }
}

// Values are printed through long long, which holds every uint32_t and int value unchanged.
template <class Number>
void writeNumberEntries(std::FILE* out, const Number* values, int count, int perLine) {
  if (count <= 0 || values == nullptr) {
    std::fputs("0 ", out);
    return;
  }
  for (int i = 0; i < count; ++i) {
    const char* separator = i + 1 < count ? "," : "";
    // With perLine 17 and 20 values, a newline and tab follow the 17th value, and the last three
    // go on the next line.
    const char* lineEnd = (i + 1) % perLine == 0 ? "\n\t" : "";
    std::fprintf(out, "%lld%s %s", static_cast<long long>(values[i]), separator, lineEnd);
  }
}

void writeTextArray(std::FILE* out, const char* name, char* const* texts, int count) {
  std::fprintf(out, "\nstatic const char* const %s[%d] = {\n", name, arraySize(count));
  writeTextEntries(out, texts, count);
  std::fputs("};\n\n", out);
}

void writeIntArray(std::FILE* out, const char* opening, const char* name, const int* values,
                   int count, const char* closing) {
  // `opening` is a format that takes the array name and then its size.
  std::fprintf(out, opening, name, arraySize(count));
  writeNumberEntries(out, values, count, kValuesPerLine);
  std::fputs(closing, out);
}

// The same test decides both whether a Pam array is written in writeTables and whether Pa07 is
// pointed at it in writeFunction, so the two always agree.
bool hasMemberArray(const ConfigStructure& config, int i) {
  return config.P07 != nullptr && config.P07[i] != nullptr && config.P05 != nullptr &&
         config.P05[i] == kMetaService && config.P06 != nullptr;
}

void writeTables(std::FILE* out, const ConfigStructure& config) {
  // Negative counts are written as 0, the same as in writeFunction.
  const int services = config.I01 > 0 ? config.I01 : 0;
  const int items = config.I02 > 0 ? config.I02 : 0;
  writeTextArray(out, "Pa01", config.P01, services);
  writeTextArray(out, "Pa02", config.P02, services);
  std::fprintf(out, "\nstatic const uint32_t Pa03[%d] = {\n\t", arraySize(services));
  writeNumberEntries(out, config.P03, services, kMasksPerLine);
  std::fputs("\n};\n", out);
  writeIntArray(out, "\n\nstatic const int %s[%d] = {\n\t", "Pa04", config.P04, services,
                "\n};\n\n");
  writeIntArray(out, "\nstatic const int %s[%d] = {\n\t", "Pa05", config.P05, services, "\n};\n\n");
  writeIntArray(out, "\nstatic const int %s[%d] = {\n\t", "Pa06", config.P06, services, "\n};\n\n");
  // Pa07 starts as all NULL and is not const: its entries are set to the Pam arrays inside
  // QV_Config_Values.
  std::fprintf(out, "\nstatic const int* Pa07[%d] = {NULL};\n", arraySize(services));
  writeTextArray(out, "Pa08", config.P08, items);
  writeIntArray(out, "\nstatic const int %s[%d] = {\n\t", "Pa09", config.P09, items, "\n};\n\n");
  for (int i = 0; i < services; ++i) {
    if (!hasMemberArray(config, i)) continue;
    // A member count of 0 still gives a one-entry array through arraySize.
    const int members = config.P06[i];
    const std::string name = "Pam" + std::to_string(i);
    writeIntArray(out, "\nstatic const int %s[%d] = {\n\t", name.c_str(), config.P07[i], members,
                  "\n};\n\n");
  }
  // Apps has no size; the list is read up to a null pointer and written with a closing NULL.
  std::fputs("static const char* const Apps[] = {\n", out);
  for (char* const* text = config.P10; text != nullptr && *text != nullptr; ++text)
    std::fprintf(out, "\t\"%s\",\n", escapeNarrow(*text).c_str());
  std::fputs("\tNULL\n", out);
  std::fputs("};\n\n", out);
}

void writeTextSettings(std::FILE* out, const ConfigStructure& config) {
  for (int i = 0; i < kTextSettings; ++i) {
    if (config.A1[i] == nullptr) {
      std::fprintf(out, "\tCfg.A1[%d] = NULL;\n", i);
    } else if (QVI_IsPathParameter(i)) {
      const auto* path = reinterpret_cast<const wchar_t*>(config.A1[i]);
      std::fprintf(out, "\tCfg.A1[%d] = (char *)(L\"%s\");\n", i, escapeWide(path).c_str());
    } else {
      std::fprintf(out, "\tCfg.A1[%d] = \"%s\";\n", i, escapeNarrow(config.A1[i]).c_str());
    }
  }
  std::fputs("\n", out);
}

void writeFunction(std::FILE* out, const ConfigStructure& config) {
  std::fputs("\n\nvoid *QV_Config_Values(void)\n{\n", out);
  std::fputs("\tint\ti;\n\n", out);
  // Cfg is zeroed on every call before any field is filled.
  std::fputs("\tmemset(&Cfg, 0, sizeof(Cfg));\n\n", out);
  std::fprintf(out, "\tCfg.Version = \"%s\";\n\n", escapeNarrow(QVI_VersionBanner()).c_str());
  writeTextSettings(out, config);
  // A2 is written as all false, whatever the loaded configuration holds.
  std::fprintf(out, "\tfor (i = 0; i < %d; i++)\n", kTextSettings);
  std::fputs("\t\tCfg.A2[i] = ZUV_FALSE;\n\n", out);
  for (int i = 0; i < kIntSettings; ++i) std::fprintf(out, "\tCfg.A3[%d] = %d;\n", i, config.A3[i]);
  std::fputs("\n", out);
  for (int i = 0; i < kLogClasses; ++i) std::fprintf(out, "\tCfg.A4[%d] = %d;\n", i, config.A4[i]);
  std::fputs("\n", out);
  for (int i = 0; i < kBoolSettings; ++i)
    std::fprintf(out, "\tCfg.A5[%d] = %s;\n", i, config.A5[i] ? "ZUV_TRUE" : "ZUV_FALSE");
  std::fputs("\n", out);
  for (int i = 0; i < kLongSettings; ++i)
    std::fprintf(out, "\tCfg.A6[%d] = %" PRIu32 "u;\n", i, config.A6[i]);
  std::fputs("\n", out);

  const int services = config.I01 > 0 ? config.I01 : 0;
  std::fprintf(out, "\tCfg.I01 = %d;\n\n", services);
  std::fputs("\tCfg.P01 = (char **) &Pa01[0];\n", out);
  std::fputs("\tCfg.P02 = (char **) &Pa02[0];\n", out);
  std::fputs("\tCfg.P03 = (uint32_t *) &Pa03[0];\n", out);
  std::fputs("\tCfg.P04 = (int *) &Pa04[0];\n", out);
  std::fputs("\tCfg.P05 = (int *) &Pa05[0];\n", out);
  std::fputs("\tCfg.P06 = (int *) &Pa06[0];\n\n", out);
  std::fputs("\tCfg.P07 = (int **) &Pa07[0];\n\n", out);
  // Only services that got a Pam array in writeTables get an entry here; the rest stay NULL.
  for (int i = 0; i < services; ++i) {
    if (hasMemberArray(config, i)) std::fprintf(out, "\tPa07[%d] = &Pam%d[0];\n", i, i);
  }
  std::fprintf(out, "\n\tCfg.I02 = %d;\n\n", config.I02 > 0 ? config.I02 : 0);
  std::fputs("\tCfg.P08 = (char **) &Pa08[0];\n", out);
  std::fputs("\tCfg.P09 = (int *) &Pa09[0];\n", out);
  std::fputs("\tCfg.P10 = (char **) &Apps[0];\n", out);
  // The address of the one static record is returned, so each call refills that same record.
  std::fputs("\n\treturn (void*)&Cfg;\n", out);
  std::fputs("}\n", out);
}

}  // namespace

// Tables are written before the function because the function takes their addresses, and the
// declaration comes first because both refer to Cfg.
void writeConfigurationSource(std::FILE* out, const ConfigStructure& config) {
  writeHeader(out);
  writeRecordDeclaration(out);
  writeTables(out, config);
  writeFunction(out, config);
}

}  // namespace qv::cfgsource
