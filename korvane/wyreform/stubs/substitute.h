// Positional template formatting: "$0" .. "$9" name the arguments, "$$" is
// a dollar sign. A template naming a missing argument, or "$" before
// anything else, is FATAL.
#ifndef KORVANE_WYREFORM_STUBS_SUBSTITUTE_H
#define KORVANE_WYREFORM_STUBS_SUBSTITUTE_H

#include <string.h>

#include <string>

#include "korvane/wyreform/stubs/common.h"
#include "korvane/wyreform/stubs/strutil.h"

namespace korvane {
namespace wyreform {
namespace strings {

// One argument: a text, or a number converted into the scratch buffer.
class SubstituteArg {
 public:
  // A null pointer gives an empty text of size 0, not an absent argument; the pointer is kept, so
  // the characters must outlive this object.
  inline SubstituteArg(const char* value)  // NOLINT(runtime/explicit)
      : text_(value), size_(value == NULL ? 0 : static_cast<int>(strlen(text_))) {}
  // Points into value's own buffer, so value must outlive this object; a temporary argument lasts
  // until the end of the full call expression.
  inline SubstituteArg(const string& value)  // NOLINT(runtime/explicit)
      : text_(value.data()), size_(static_cast<int>(value.size())) {}

  // An absent argument.
  inline explicit SubstituteArg() : text_(NULL), size_(-1) {}

  // The size is carried separately, so the single character in scratch_ needs no terminator.
  inline SubstituteArg(char value) : text_(scratch_), size_(1) { scratch_[0] = value; }
  // The signed conversions return where the digits start inside scratch_; that pointer becomes
  // text_ and strlen measures the digits.
  inline SubstituteArg(short value)
      : text_(FastInt32ToBuffer(value, scratch_)), size_(static_cast<int>(strlen(text_))) {}
  // The unsigned conversions write from the start of scratch_, and the size is the returned
  // pointer minus scratch_; for 42 that is 2.
  inline SubstituteArg(unsigned short value)
      : text_(scratch_), size_(static_cast<int>(LeftAlignedUInt32ToBuffer(value, scratch_) - scratch_)) {}
  inline SubstituteArg(int value)
      : text_(FastInt32ToBuffer(value, scratch_)), size_(static_cast<int>(strlen(text_))) {}
  inline SubstituteArg(unsigned int value)
      : text_(scratch_), size_(static_cast<int>(LeftAlignedUInt32ToBuffer(value, scratch_) - scratch_)) {}
  inline SubstituteArg(long value)
      : text_(FastInt64ToBuffer(value, scratch_)), size_(static_cast<int>(strlen(text_))) {}
  inline SubstituteArg(unsigned long value)
      : text_(scratch_), size_(static_cast<int>(LeftAlignedUInt64ToBuffer(value, scratch_) - scratch_)) {}
  inline SubstituteArg(long long value)
      : text_(FastInt64ToBuffer(value, scratch_)), size_(static_cast<int>(strlen(text_))) {}
  inline SubstituteArg(unsigned long long value)
      : text_(scratch_), size_(static_cast<int>(LeftAlignedUInt64ToBuffer(value, scratch_) - scratch_)) {}
  inline SubstituteArg(float value)
      : text_(FloatToBuffer(value, scratch_)), size_(static_cast<int>(strlen(text_))) {}
  inline SubstituteArg(double value)
      : text_(DoubleToBuffer(value, scratch_)), size_(static_cast<int>(strlen(text_))) {}
  // Points at string literals, so scratch_ is not used; 4 and 5 are the lengths of the two words.
  inline SubstituteArg(bool value) : text_(value ? "true" : "false"), size_(value ? 4 : 5) {}

  // Copying is forbidden because text_ may point into this object's own scratch_, and a copy would
  // keep pointing at the source's buffer.
  SubstituteArg(const SubstituteArg&) = delete;
  SubstituteArg& operator=(const SubstituteArg&) = delete;

  inline const char* data() const { return text_; }
  inline int size() const { return size_; }

 private:
  // Points at outside characters, a literal, or a place inside scratch_; the text may lack a
  // terminator, as in the char case.
  const char* text_;
  // Length in bytes; -1 marks an absent argument, which is distinct from an empty text of size 0.
  int size_;
  char scratch_[kFastToBufferSize];
};

// Each argument that is not passed defaults to an absent one, so a template may name only as many
// positions as were passed.
string Substitute(const char* format, const SubstituteArg& arg0 = SubstituteArg(),
                  const SubstituteArg& arg1 = SubstituteArg(),
                  const SubstituteArg& arg2 = SubstituteArg(),
                  const SubstituteArg& arg3 = SubstituteArg(),
                  const SubstituteArg& arg4 = SubstituteArg(),
                  const SubstituteArg& arg5 = SubstituteArg(),
                  const SubstituteArg& arg6 = SubstituteArg(),
                  const SubstituteArg& arg7 = SubstituteArg(),
                  const SubstituteArg& arg8 = SubstituteArg(),
                  const SubstituteArg& arg9 = SubstituteArg());

// Takes the same template and arguments as Substitute and adds the result to the string that
// output points to.
void SubstituteAndAppend(string* output, const char* format,
                         const SubstituteArg& arg0 = SubstituteArg(),
                         const SubstituteArg& arg1 = SubstituteArg(),
                         const SubstituteArg& arg2 = SubstituteArg(),
                         const SubstituteArg& arg3 = SubstituteArg(),
                         const SubstituteArg& arg4 = SubstituteArg(),
                         const SubstituteArg& arg5 = SubstituteArg(),
                         const SubstituteArg& arg6 = SubstituteArg(),
                         const SubstituteArg& arg7 = SubstituteArg(),
                         const SubstituteArg& arg8 = SubstituteArg(),
                         const SubstituteArg& arg9 = SubstituteArg());

}  // namespace strings
}  // namespace wyreform
}  // namespace korvane

#endif
