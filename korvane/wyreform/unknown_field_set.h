// The fields a message read but does not know, kept in read order so that
// they are written back unchanged after the known fields.
#ifndef KORVANE_WYREFORM_UNKNOWN_FIELD_SET_H
#define KORVANE_WYREFORM_UNKNOWN_FIELD_SET_H

#include <string>
#include <utility>
#include <vector>

#include "korvane/wyreform/stubs/common.h"

namespace korvane {
namespace wyreform {

namespace io {
class CodedInputStream;
class CodedOutputStream;
class ZeroCopyInputStream;
}  // namespace io

class UnknownField;

class UnknownFieldSet {
 public:
  UnknownFieldSet() : fields_(NULL) {}
  ~UnknownFieldSet();

  UnknownFieldSet(const UnknownFieldSet&) = delete;
  UnknownFieldSet& operator=(const UnknownFieldSet&) = delete;

  inline void Clear();
  // Deletes the data of every record and empties the array (which stays).
  void ClearFields();

  inline bool empty() const;
  // Appends deep copies of `other`'s records after the own ones.
  void MergeFrom(const UnknownFieldSet& other);
  // Exchanges the whole contents.
  inline void Swap(UnknownFieldSet* x) { std::swap(fields_, x->fields_); }

  // Heap bytes beyond the set object itself.
  int SpaceUsedExcludingSelf() const;
  int SpaceUsed() const { return static_cast<int>(sizeof(*this)) + SpaceUsedExcludingSelf(); }

  inline int field_count() const;
  // The caller guarantees 0 <= index < field_count().
  inline const UnknownField& field(int index) const;
  inline UnknownField* mutable_field(int index);

  void AddVarint(int number, uint64 value);
  void AddFixed32(int number, uint32 value);
  void AddFixed64(int number, uint64 value);
  void AddLengthDelimited(int number, const string& value);
  // A new empty payload for the caller to fill.
  string* AddLengthDelimited(int number);
  // A new empty group for the caller to fill.
  UnknownFieldSet* AddGroup(int number);
  // Appends a deep copy of `field`.
  void AddField(const UnknownField& field);

  // Reads every field up to a clean end. On failure the set is unchanged.
  bool MergeFromCodedStream(io::CodedInputStream* input);
  bool ParseFromCodedStream(io::CodedInputStream* input);
  bool ParseFromZeroCopyStream(io::ZeroCopyInputStream* input);
  bool ParseFromArray(const void* data, int size);
  bool ParseFromString(const string& data) {
    return ParseFromArray(data.data(), static_cast<int>(data.size()));
  }

 private:
  // Appends a field of `number` for the caller to give its type and value.
  UnknownField* NewField(int number);

  std::vector<UnknownField>* fields_;
};

class UnknownField {
 public:
  enum Type {
    TYPE_VARINT,
    TYPE_FIXED32,
    TYPE_FIXED64,
    TYPE_LENGTH_DELIMITED,
    TYPE_GROUP,
  };

  inline int number() const { return number_; }
  inline Type type() const { return static_cast<Type>(type_); }

  // Reading the value of another type than the record's own is FATAL.
  inline uint64 varint() const;
  inline uint32 fixed32() const;
  inline uint64 fixed64() const;
  inline const string& length_delimited() const;
  inline const UnknownFieldSet& group() const;

  inline void set_varint(uint64 value);
  inline void set_fixed32(uint32 value);
  inline void set_fixed64(uint64 value);
  inline void set_length_delimited(const string& value);
  inline string* mutable_length_delimited();
  inline UnknownFieldSet* mutable_group();

 private:
  friend class UnknownFieldSet;

  // Frees the owned string or nested set.
  void Delete();
  // Replaces the owned string or nested set by a deep copy of itself.
  void DeepCopy();

  unsigned int number_ : 29;
  unsigned int type_ : 3;
  union {
    uint64 varint_;
    uint32 fixed32_;
    uint64 fixed64_;
    string* length_delimited_;
    UnknownFieldSet* group_;
  };
};

// ---------------------------------------------------------------------------
// Inline bodies.

inline void UnknownFieldSet::Clear() {
  if (fields_ != NULL) ClearFields();
}

inline bool UnknownFieldSet::empty() const { return fields_ == NULL || fields_->empty(); }

inline int UnknownFieldSet::field_count() const {
  return fields_ == NULL ? 0 : static_cast<int>(fields_->size());
}
inline const UnknownField& UnknownFieldSet::field(int index) const { return (*fields_)[index]; }
inline UnknownField* UnknownFieldSet::mutable_field(int index) { return &(*fields_)[index]; }

inline void UnknownFieldSet::AddLengthDelimited(int number, const string& value) {
  AddLengthDelimited(number)->assign(value);
}

inline uint64 UnknownField::varint() const {
  WYREFORM_CHECK_EQ(type_, TYPE_VARINT);
  return varint_;
}
inline uint32 UnknownField::fixed32() const {
  WYREFORM_CHECK_EQ(type_, TYPE_FIXED32);
  return fixed32_;
}
inline uint64 UnknownField::fixed64() const {
  WYREFORM_CHECK_EQ(type_, TYPE_FIXED64);
  return fixed64_;
}
inline const string& UnknownField::length_delimited() const {
  WYREFORM_CHECK_EQ(type_, TYPE_LENGTH_DELIMITED);
  return *length_delimited_;
}
inline const UnknownFieldSet& UnknownField::group() const {
  WYREFORM_CHECK_EQ(type_, TYPE_GROUP);
  return *group_;
}

inline void UnknownField::set_varint(uint64 value) {
  WYREFORM_CHECK_EQ(type_, TYPE_VARINT);
  varint_ = value;
}
inline void UnknownField::set_fixed32(uint32 value) {
  WYREFORM_CHECK_EQ(type_, TYPE_FIXED32);
  fixed32_ = value;
}
inline void UnknownField::set_fixed64(uint64 value) {
  WYREFORM_CHECK_EQ(type_, TYPE_FIXED64);
  fixed64_ = value;
}
inline void UnknownField::set_length_delimited(const string& value) {
  WYREFORM_CHECK_EQ(type_, TYPE_LENGTH_DELIMITED);
  length_delimited_->assign(value);
}
inline string* UnknownField::mutable_length_delimited() {
  WYREFORM_CHECK_EQ(type_, TYPE_LENGTH_DELIMITED);
  return length_delimited_;
}
inline UnknownFieldSet* UnknownField::mutable_group() {
  WYREFORM_CHECK_EQ(type_, TYPE_GROUP);
  return group_;
}

}  // namespace wyreform
}  // namespace korvane

#endif
