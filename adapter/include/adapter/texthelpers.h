#pragma once
// Small conversions the adapter's units share: date and time texts with the
// "ms#" wire form, the 4x4 transform carried as one text, flags, trimming,
// path pieces, environment expansion, code pages, and the EUC to Shift_JIS
// conversion of NX's Japanese menu file.
//
// Wide texts are UTF-16 (char16_t); narrow texts are the native code page
// (UTF-8). The functions that answer a pointer into a process-wide buffer
// (Transform::toText, toWideStatic, toNarrowStatic) say so: the next call
// overwrites it, and they are for one thread at a time.

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "xobject/xcollections.h"
#include "xobject/xstring.h"

class btkIStream;
class btkOStream;

// ---------------------------------------------------------------------------
// Shared values
// ---------------------------------------------------------------------------

// A counted base for small shared values (not an xobject).
class RefCounted {
public:
    RefCounted() = default;
    RefCounted(const RefCounted&) = delete;
    RefCounted& operator=(const RefCounted&) = delete;
    virtual ~RefCounted() = default;

    void addRef() { ++count; }
    // Destroys the object when this was the last reference.
    void release();
    bool isShared() const { return count > 1; }

    int count = 0;
};

// A 4x4 matrix (row by row: element (i, j) at 4i + j) with a scale; the
// translation is positions 3, 7 and 11.
class Transform : public RefCounted {
public:
    Transform();  // identity, scale 1.0
    Transform(const double matrix[16], double scale);
    explicit Transform(std::u16string_view text);  // scale 1.0, then parse

    void set(const double matrix[16], double scale);
    double getScale() const { return mScale; }
    const double* getMatrix() const { return mMatrix; }
    // matrix = other.matrix x matrix
    void premultiply(const Transform& other);
    // The sixteen entries "%.13e" joined by "|", the translation times the
    // scale; in a process-wide buffer of 512 characters.
    const char16_t* toText() const;
    // At most sixteen "|"-separated numbers replace the matrix (missing ones
    // are 0, unreadable ones 0); the scale stays.
    void parse(std::u16string_view text);

private:
    double mMatrix[16];
    double mScale = 1.0;
};

class Real3 : public RefCounted {
public:
    Real3() = default;
    Real3(double x, double y, double z) : mX(x), mY(y), mZ(z) {}
    double getX() const { return mX; }
    double getY() const { return mY; }
    double getZ() const { return mZ; }
    void setX(double v) { mX = v; }
    void setY(double v) { mY = v; }
    void setZ(double v) { mZ = v; }

private:
    double mX = 0, mY = 0, mZ = 0;
};

// ---------------------------------------------------------------------------
// Dates and times
// ---------------------------------------------------------------------------

struct TimeWithMilliseconds {
    std::time_t seconds = 0;
    int milliseconds = 0;
};

// "%Y-%m-%d %H:%M:%S" (at most 23 characters).
std::u16string formatDateTime(const std::tm& time);
// Fields from fixed positions of "YYYY-MM-DD hh:mm:ss"; a text shorter than
// 18 characters gives the current UTC time.
std::tm parseDateText(std::u16string_view text);
std::time_t parseDateTextToTime(std::u16string_view text);
// The instant of the given UTC fields as local time, formatDateTime form.
std::u16string utcToLocalText(const std::tm& utc);
std::u16string dateTextToLocalText(std::u16string_view text);
// "ms#<n>000#<UTC text> GMT" of a local date text.
std::u16string dateTextToWire(std::u16string_view text);
// The readable form of a wire text; other texts unchanged.
std::u16string wireToDateText(std::u16string_view text);
// 1 January 1900, 00:00:00; week day, year day and daylight flag -1.
std::tm emptyTime();
TimeWithMilliseconds nowWithMilliseconds();
// Tests install a clock of their own; null restores the real one.
using MillisecondClock = TimeWithMilliseconds (*)();
void setMillisecondClock(MillisecondClock clock);

// ---------------------------------------------------------------------------
// Flags and texts
// ---------------------------------------------------------------------------

// "T", "True", "Y", "Yes", "On" or "1", ignoring case.
bool isTrueText(const char16_t* text);
// Exactly "1", "T" or "t", or "true" in any case; null is false.
bool isTrueFlag(const char* text);
bool isTrueFlag(const char16_t* text);
// Exactly "0", "F" or "f", or "false" in any case; null is false.
bool isFalseFlag(const char* text);
bool isFalseFlag(const char16_t* text);
// Exact equality; null on either side is false.
bool equalText(const char* a, const char* b);
bool equalText(const char16_t* a, const char16_t* b);

// Cuts trailing blanks; answers the index of the new last character (-1
// when the text became empty).
int trimTrailingBlanks(std::string& text);
// Cuts trailing tab, LF, VT, FF, CR, blank and DEL.
void trimTrailingWhiteSpace(std::string& text);
void trimTrailingWhiteSpace(std::u16string& text);
// Removes one trailing "/" or "\" unless the text is one character long or
// the separator follows ":"; answers the length minus one.
int stripTrailingSeparator(std::string& text);
int stripTrailingSeparator(std::u16string& text);
// Drops the first character and a final quotation mark.
void unquote(std::string& text);
// The path without one trailing separator, up to and including its last
// "\" (empty when there is none); answers that position or -1.
int parentFolder(std::string_view path, std::string& out);
int parentFolder(std::u16string_view path, std::u16string& out);
std::string withTrailingBackslash(std::string_view text);
// The part after the last "\" (the whole text when there is none).
std::string_view fileNamePart(std::string_view path);
std::u16string_view fileNamePart(std::u16string_view path);
// Compares the file-name parts ignoring case (<0, 0, >0).
int compareFileNames(const char* a, const char* b);
int compareFileNames(const char16_t* a, const char16_t* b);
// Replaces "\\" by "\" until none is left.
void collapseDoubleBackslashes(std::string& text);
void collapseDoubleBackslashes(std::u16string& text);
// Equal ignoring case after collapsing doubled backslashes.
bool samePath(std::string_view a, std::string_view b);
bool samePath(std::u16string_view a, std::u16string_view b);
// From the last "." to the end when no "\" follows it; otherwise empty.
std::u16string extensionOf(std::u16string_view path);
// The text up to its first CR, then up to its first LF.
std::u16string firstLine(std::u16string_view text);
bool containsText(const std::vector<std::u16string>& texts, std::u16string_view text,
                  bool ignoreCase);

// ANSI code page conversions into process-wide buffers of 8192 wide
// characters and 16384 bytes; null on failure or null input.
const char16_t* toWideStatic(const char* text);
const char* toNarrowStatic(const char16_t* text);
// A new narrow text; null input gives the empty text.
std::string wideToNarrow(const char16_t* text);

// %NAME%, $(NAME), ${NAME} and $NAME (to the next "/") replaced by the
// variables' values (unset: nothing); the result is a new text.
std::string expandEnvVars(std::string_view text);
// The value text as "%f" in the environment's numeric locale; with compare,
// only when the other text's number differs by less than 1e-6 (else empty).
std::u16string formatRealText(const char16_t* value, const char16_t* other, bool compare);
// The first folder (strip removed from it) + name that exists, else the null
// string.
xstring findInFolders(xrchandle<xstringsequence> folders, const xstring& name, const char* strip);

// Japanese EUC bytes to Shift_JIS (JIS X 0208 by arithmetic, half-width
// katakana to single bytes, everything else unchanged), to the end of `in`.
// Answers false when reading or writing failed.
bool eucToShiftJis(btkIStream& in, btkOStream& out);
