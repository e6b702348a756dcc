// The configuration-directory marker in file-name settings.
#include <cwchar>
#include <string>

#include "core/config_files.h"
#include "core/ini_dir.h"
#include "core/state.h"
#include "support/state_fixture.h"

namespace {

using qv::core::S;

class IniDir : public qv::test::StateFixture {
 protected:
  // wcscpy puts the directory, including any trailing separator, into the shared state that
  // QVI_ExpandIniDir reads.
  void setDirectory(const wchar_t* directory) { std::wcscpy(S.configDirectory, directory); }

  std::wstring expand(const std::wstring& path, int expectedResult = 1) {
    // One wide character beyond kConfigPathChars leaves room for the terminator.
    wchar_t out[kConfigPathChars + 1];
    EXPECT_EQ(QVI_ExpandIniDir(path.c_str(), out), expectedResult);
    return out;
  }
};

TEST_F(IniDir, MarkersStandForTheConfigurationDirectory) {
  setDirectory(L"/etc/qv3/");
  EXPECT_EQ(expand(L"%QV3INIDIR%/qvbase3.dct"), L"/etc/qv3/qvbase3.dct");
  // Both marker spellings are accepted, and a backslash after the marker is treated like a slash.
  EXPECT_EQ(expand(L"$(QV3INIDIR)\\qvbase3.dct"), L"/etc/qv3/qvbase3.dct");
  EXPECT_EQ(expand(L"%QV3INIDIR%qvbase3.dct"), L"/etc/qv3/qvbase3.dct");
  EXPECT_EQ(expand(L"%QV3INIDIR%"), L"/etc/qv3/");
  setDirectory(L"");  // no tarn.ini was read: the rest is relative
  // With an empty directory, the marker and the separator after it are both dropped.
  EXPECT_EQ(expand(L"%QV3INIDIR%/qvbase3.dct"), L"qvbase3.dct");
}

TEST_F(IniDir, OtherPathsAreCopied) {
  setDirectory(L"/etc/qv3/");
  EXPECT_EQ(expand(L"../qv3msg/qvbase3.dct"), L"../qv3msg/qvbase3.dct");
  // Only an exact-case marker at the very start of the path is expanded.
  EXPECT_EQ(expand(L"%qv3inidir%/x"), L"%qv3inidir%/x");  // the marker is case-sensitive
  EXPECT_EQ(expand(L"/a/%QV3INIDIR%/x"), L"/a/%QV3INIDIR%/x");
  const std::wstring longPath(300, L'p');
  // An unmarked 300-character path is cut to its first 259 characters rather than refused.
  EXPECT_EQ(expand(longPath), longPath.substr(0, 259));
}

TEST_F(IniDir, ExpansionMustFitTheBuffer) {
  setDirectory(L"/d/");
  const std::wstring fits(kConfigPathChars - 3, L'f');
  // "/d/" (3 characters) plus kConfigPathChars - 3 characters fills the buffer exactly, so the
  // expansion succeeds; one more character makes it return 0.
  EXPECT_EQ(expand(L"%QV3INIDIR%/" + fits), L"/d/" + fits);
  wchar_t out[kConfigPathChars + 1];
  EXPECT_EQ(QVI_ExpandIniDir((L"%QV3INIDIR%/" + fits + L"x").c_str(), out), 0);
}

}  // namespace
