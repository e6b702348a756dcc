// What the conversion subsystem offers the rest of the library.
#pragma once

// 1 while the character-set library is loaded and bound, else 0.
int QVI_IsUnicodeEnabled();
// Closes the converters, unloads ICU and clears the enabled flag; when
// conversion is not enabled it only logs that.
void QVI_DisableUnicode();
