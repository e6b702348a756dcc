// The platform layer: what the rest of the library calls instead of the C
// run-time and the kernel directly.
//
// Bounded string copies and formatting that always terminate, ASCII
// case-insensitive comparisons, re-entrant tokenizers, the splitting of
// setting lists, wide/narrow conversion, local time with hundredths, the
// thread identifier, the texts of system and socket error numbers, file
// streams with 64-bit positions, path building and splitting, and base-64.
//
// Unless stated otherwise, "n" is the size of the destination buffer in
// characters of its type, terminator included, and every destination of a
// string function holds a terminated text afterwards (n = 0 writes nothing).
// No function here logs or takes a lock; all are re-entrant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

// ---------------------------------------------------------------------------
// Strings and formatting

// Copies at most n - 1 characters of source and terminates; longer sources
// are cut.  A NULL source gives an empty text.  Returns destination.
char* QVI_CopyString(char* destination, const char* source, std::size_t n);
wchar_t* QVI_CopyWideString(wchar_t* destination, const wchar_t* source, std::size_t n);

// Appends as much of source as fits behind destination's text within n
// characters in all.  n = 1 only terminates.  A destination whose text has
// no terminator within n is cut at n - 1 first.  Returns destination.
char* QVI_AppendString(char* destination, const char* source, std::size_t n);

// printf-style formatting into destination; output that does not fit is cut
// at n - 1 characters.  Numbers are formatted in the "C" locale whatever the
// process locale is.  Returns the number of characters written (without the
// terminator); 0 with an empty destination when the format or an argument
// cannot be converted.
int QVI_Format(char* destination, std::size_t n, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// The same for wide texts; n counts wide characters.
int QVI_FormatWide(wchar_t* destination, std::size_t n, const wchar_t* format, ...);

// 0 when equal ignoring the case of ASCII letters, else negative or positive
// by the first difference, letters compared as lower case.  The locale is
// not consulted.  NULL sorts before every text.
int QVI_CompareNoCase(const char* first, const char* second);
int QVI_CompareNoCaseWide(const wchar_t* first, const wchar_t* second);
// The same over at most n characters.
int QVI_CompareNoCaseN(const char* first, const char* second, std::size_t n);

// Re-entrant tokenizer: runs of delimiters are skipped (no empty tokens),
// each token is terminated in place, and a NULL text continues the text kept
// in *context.  Returns the next token or NULL.
char* QVI_Tokenize(char* text, const char* delimiters, char** context);
wchar_t* QVI_TokenizeWide(wchar_t* text, const wchar_t* delimiters, wchar_t** context);

// In place: removes every character outside 0x20..0x7E and cuts the text at
// its first '#'.
void QVI_StripComment(char* text);
// In place: removes every character outside 0x20..0x7E; '#' is kept.
void QVI_StripNonPrintable(char* text);

// Splits text (changed in place: delimiters become NUL) at any of the
// delimiter characters.  Leading and trailing blanks (space, tab) of each
// piece are dropped.  Returns a NULL-ended array of strings, or NULL for a
// NULL or empty text or when the array cannot be allocated; a string that
// cannot be allocated ends the array early.  The array and each string come
// from QVI_Malloc; release them with QVI_FreeStringArray (or QVI_Free each).
char** QVI_SplitString(char* text, const char* delimiters);
// Splits a list read from the settings: the text (left unchanged) is stripped
// of non-printable characters, cut at '#' and trimmed, then split at blank,
// ',', ';', '/' and '\'.  NULL when nothing is left.  Ownership as above.
char** QVI_SplitNameList(const char* text);
// Frees an array from QVI_SplitString or QVI_SplitNameList and its strings.
// NULL is a no-op.
void QVI_FreeStringArray(char** array);

// Copies wide into narrow (n bytes) when the text and its terminator fit,
// else copies nothing and returns 0.  Characters outside ASCII become '?'.
// Returns 1 when copied.
int QVI_WideToNarrow(const wchar_t* wide, char* narrow, std::size_t n);
// Copies each byte of narrow as one wide character when the text and its
// terminator fit in n BYTES, i.e. (length + 1) * sizeof(wchar_t); else copies
// nothing and returns 0.  Bytes 0x80..0xFF become U+0080..U+00FF (Latin-1).
// Returns 1 when copied.
int QVI_NarrowToWide(const char* narrow, wchar_t* wide, std::size_t n);

namespace qv::core {

// UTF-8 forms of wide texts for the file system.  wideToUtf8 refuses
// surrogates and values above U+10FFFF; utf8ToWide refuses malformed,
// overlong and surrogate sequences.  Both return false (out cleared) on a
// refused text or a NULL pointer.
bool wideToUtf8(const wchar_t* wide, std::string& out);
bool utf8ToWide(const char* utf8, std::wstring& out);
// A narrow path handed in by the application or the environment: UTF-8, or
// byte by byte as Latin-1 when it is not valid UTF-8.
std::wstring widenPath(const char* narrow);

}  // namespace qv::core

// ---------------------------------------------------------------------------
// Time, threads, errors

struct TimeOfDay {
  std::tm* time;   // supplied by the caller; receives the local date and time
  int hundredths;  // hundredths of the current second (milliseconds / 10)
};

// Reads the current time to the millisecond and fills *timeOfDay->time with
// the local time and timeOfDay->hundredths.  A NULL record or time is a no-op.
void QVI_GetLocalTime(TimeOfDay* timeOfDay);

// The kernel's identifier of the calling thread.
unsigned QVI_GetThreadId();

// The text of an error number: the fixed texts of the Windows run-time and
// Windows Sockets numbers the library shows (0, 2, 41, 10022 ...); any other
// number gives "error %d".  Pass errno values through
// qv::core::windowsErrorNumber first.  The "error %d" text lives in a buffer
// of the calling thread that its next such call overwrites; fixed texts are
// static.
const char* QVI_ErrorText(int errorNumber);

namespace qv::core {

// The Windows number of an errno value: the Windows Sockets number (10000 and
// up) for the socket and network errors (EWOULDBLOCK/EAGAIN 10035,
// EINPROGRESS 10036, ETIMEDOUT 10060, ECONNREFUSED 10061, ...), the run-time
// number for ENOENT (2) and ENOTEMPTY (41); EPIPE, which a send on a
// connection the peer has closed gives, reads as 10054 (connection reset).
// 0 stays 0, other values are returned unchanged.
int windowsErrorNumber(int errnoValue);

}  // namespace qv::core

// ---------------------------------------------------------------------------
// File streams.  A handle is the address of the caller's FILE* variable.
// Linux has no share modes: every file is open to other openers.  Positions
// and offsets are 64-bit.  Results are those of the run-time (errno as it
// leaves it); a NULL handle or a handle whose variable is NULL fails with
// EBADF (-1, 0 elements, or 1 from QVI_FileEof).

// Opens path with an fopen mode; stores the stream, or NULL on failure, in
// *stream.  The descriptor is close-on-exec.  Returns 0 or -1.
int QVI_FileOpen(std::FILE** stream, const char* path, const char* mode);
// The same with a wide path (passed to the system as UTF-8) and wide mode.
int QVI_FileOpenWide(std::FILE** stream, const wchar_t* path, const wchar_t* mode);
// Closes the stream and sets the variable to NULL; returns fclose's result.
int QVI_FileClose(std::FILE** stream);
// 1 when the variable holds a stream, else 0.
int QVI_FileIsOpen(std::FILE** stream);
int QVI_FileEof(std::FILE** stream);
int QVI_FileFlush(std::FILE** stream);
// The position, or -1.
int64_t QVI_FileTell(std::FILE** stream);
// origin: SEEK_SET, SEEK_CUR or SEEK_END.  Returns 0 or -1.
int QVI_FileSeek(std::FILE** stream, int64_t offset, int origin);
std::size_t QVI_FileRead(std::FILE** stream, void* buffer, std::size_t elementSize,
                         std::size_t count);
std::size_t QVI_FileWrite(std::FILE** stream, const void* buffer, std::size_t elementSize,
                          std::size_t count);
// 1 when the path exists (file or folder), else 0.
int QVI_FileExists(const char* path);

// ---------------------------------------------------------------------------
// Paths.  The separator is '/'; there are no drives, so the drive part is
// always empty.  Buffer sizes (characters, terminator included):
constexpr std::size_t QVI_PATH_SIZE = 260;
constexpr std::size_t QVI_DRIVE_SIZE = 3;
constexpr std::size_t QVI_FOLDER_SIZE = 256;
constexpr std::size_t QVI_NAME_SIZE = 256;
constexpr std::size_t QVI_EXTENSION_SIZE = 256;

// Builds folder (a missing '/' after it is added), name, and extension (a
// '.' put before it when it lacks one) into destination (QVI_PATH_SIZE).
// drive is ignored; NULL parts are empty.  Returns 1, or 0 with an empty
// destination when the path would not fit: a cut path could name another file.
int QVI_MakePath(char* destination, const char* drive, const char* folder, const char* name,
                 const char* extension);
int QVI_MakePathWide(wchar_t* destination, const wchar_t* drive, const wchar_t* folder,
                     const wchar_t* name, const wchar_t* extension);
// Splits path into drive (QVI_DRIVE_SIZE, always empty), folder up to and
// including its last '/' (QVI_FOLDER_SIZE), name (QVI_NAME_SIZE) and
// extension from the last '.' of the name, '.' included (QVI_EXTENSION_SIZE).
// Any output may be NULL.  Returns 1, or 0 with every output empty when a
// part does not fit its buffer.
int QVI_SplitPath(const char* path, char* drive, char* folder, char* name, char* extension);
int QVI_SplitPathWide(const wchar_t* path, wchar_t* drive, wchar_t* folder, wchar_t* name,
                      wchar_t* extension);

// ---------------------------------------------------------------------------
// Base-64 (RFC 4648 alphabet, '=' pad)

// (n + 2) / 3 * 4 + (n + 56) / 57 * 2: the size of the encoding of n bytes
// with line breaks, which also bounds the one without.  SIZE_MAX when that
// does not fit a size_t.
std::size_t QVI_Base64EncodedSize(std::size_t n);

// Encodes n bytes into out (no terminator).  With lineBreaks, CR LF follows
// every 76 characters and ends every non-empty output (exactly once); empty
// input gives empty output.  out must hold QVI_Base64EncodedSize(n)
// characters.  Returns the number of characters written.
std::size_t QVI_Base64Encode(const void* data, std::size_t n, char* out, int lineBreaks);

// Decodes count characters of text into out, which holds capacity bytes.
// Characters outside the alphabet and '=' (line breaks, blanks, anything
// else) are skipped; the others are taken four at a time.  A group with a
// '=' ends decoding: the k characters before the first '=' give k - 1 bytes
// (none for k < 2) and the rest of the text is ignored.  An incomplete group
// at the end gives nothing.  count / 4 * 3 bytes always suffice.
// Returns the number of bytes written, or -1 when the decoded data does not
// fit in capacity (out then holds the first capacity bytes of it, nothing
// is written beyond).
std::ptrdiff_t QVI_Base64Decode(const char* text, std::size_t count, void* out,
                                std::size_t capacity);
