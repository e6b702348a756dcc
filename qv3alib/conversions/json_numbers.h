// Numbers of the DICOM JSON model: the values of IS, DS, FL, FD, SL, SS,
// UL and US are JSON numbers, written from the value's decimal text and
// read back into the text a DS or IS holds.
#pragma once

#include <string>
#include <string_view>

namespace qv::conversions {

// Whether a value of this VR is written as a JSON number.
bool isJsonNumberVR(int vr);

// The JSON number of a decimal text as a DS, IS or a getter gives it:
// blanks around it are dropped, as are a '+' sign and leading zeros, a
// decimal comma becomes a point and a missing digit before or after the
// point is supplied ("+.5" gives 0.5, "007" gives 7, "1." gives 1).  False,
// and `out` empty, for a text that is no finite decimal number ("", "NaN",
// "inf", "1e", "1.2.3").
bool jsonNumberOf(std::string_view text, std::string& out);

// An FL or FD value the string setters do not take as it is written: an
// infinity or NaN ("inf", "-Infinity", "NaN", "+INF": sign and case as
// PS3.18, PS3.19, pydicom and dcmtk write them) or a negative zero ("-0",
// "-0.0"), whose sign the text setter drops.  False for any other text.
bool floatNotTakenAsText(std::string_view text, double* value);

// The text an FL or FD value is written with in JSON where it is no JSON
// number: "inf", "-inf" or "NaN"; nullptr for a finite value.
const char* nonFiniteText(double value);

// The shortest decimal text that reads back as `value` ("0.1", "1e+300"),
// as a DS is written from a JSON number; at most 24 characters.
std::string shortestDecimalText(double value);

}  // namespace qv::conversions
