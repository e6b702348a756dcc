// Building and splitting paths.  The separator is '/'; Linux has no drives,
// so the drive part is accepted and ignored when building and always empty
// when splitting.  Parts that do not fit their buffers are refused rather
// than cut, since a cut path can name another file.
#include "core/platform.h"

namespace {

template <class Char>
std::size_t textLength(const Char* text) {
  std::size_t length = 0;
  if (text != nullptr) {
    while (text[length] != 0) ++length;
  }
  return length;
}

// Appends length characters of part at *used; false when they and the
// terminator would not fit in size.
template <class Char>
bool appendPart(Char* destination, std::size_t size, std::size_t* used, const Char* part,
                std::size_t length) {
  if (length >= size - *used) return false;
  for (std::size_t i = 0; i < length; ++i) destination[*used + i] = part[i];
  *used += length;
  destination[*used] = 0;
  return true;
}

template <class Char>
int makePath(Char* destination, const Char* folder, const Char* name, const Char* extension) {
  if (destination == nullptr) return 0;
  constexpr std::size_t size = QVI_PATH_SIZE;
  static const Char kSeparator[] = {'/', 0};
  static const Char kDot[] = {'.', 0};
  std::size_t used = 0;
  destination[0] = 0;
  const std::size_t folderLength = textLength(folder);
  const std::size_t nameLength = textLength(name);
  const std::size_t extensionLength = textLength(extension);
  bool fits = appendPart(destination, size, &used, folder, folderLength);
  if (fits && folderLength > 0 && folder[folderLength - 1] != '/') {
    fits = appendPart(destination, size, &used, kSeparator, 1);
  }
  fits = fits && appendPart(destination, size, &used, name, nameLength);
  if (fits && extensionLength > 0 && extension[0] != '.') {
    fits = appendPart(destination, size, &used, kDot, 1);
  }
  fits = fits && appendPart(destination, size, &used, extension, extensionLength);
  if (!fits) {
    destination[0] = 0;
    return 0;
  }
  return 1;
}

template <class Char>
void clearPart(Char* part) {
  if (part != nullptr) part[0] = 0;
}

template <class Char>
bool copyPart(Char* destination, std::size_t size, const Char* part, std::size_t length) {
  if (destination == nullptr) return true;
  if (length >= size) return false;
  for (std::size_t i = 0; i < length; ++i) destination[i] = part[i];
  destination[length] = 0;
  return true;
}

template <class Char>
int splitPath(const Char* path, Char* drive, Char* folder, Char* name, Char* extension) {
  clearPart(drive);
  clearPart(folder);
  clearPart(name);
  clearPart(extension);
  if (path == nullptr) return 1;
  const std::size_t length = textLength(path);
  std::size_t nameStart = 0;  // just after the last separator
  for (std::size_t i = 0; i < length; ++i) {
    if (path[i] == '/') nameStart = i + 1;
  }
  std::size_t extensionStart = length;  // the last '.' of the name
  for (std::size_t i = nameStart; i < length; ++i) {
    if (path[i] == '.') extensionStart = i;
  }
  const bool fits =
      copyPart(folder, QVI_FOLDER_SIZE, path, nameStart) &&
      copyPart(name, QVI_NAME_SIZE, path + nameStart, extensionStart - nameStart) &&
      copyPart(extension, QVI_EXTENSION_SIZE, path + extensionStart, length - extensionStart);
  if (!fits) {
    clearPart(folder);
    clearPart(name);
    clearPart(extension);
    return 0;
  }
  return 1;
}

}  // namespace

int QVI_MakePath(char* destination, const char* /*drive*/, const char* folder, const char* name,
                 const char* extension) {
  return makePath(destination, folder, name, extension);
}

int QVI_MakePathWide(wchar_t* destination, const wchar_t* /*drive*/, const wchar_t* folder,
                     const wchar_t* name, const wchar_t* extension) {
  return makePath(destination, folder, name, extension);
}

int QVI_SplitPath(const char* path, char* drive, char* folder, char* name, char* extension) {
  return splitPath(path, drive, folder, name, extension);
}

int QVI_SplitPathWide(const wchar_t* path, wchar_t* drive, wchar_t* folder, wchar_t* name,
                      wchar_t* extension) {
  return splitPath(path, drive, folder, name, extension);
}
