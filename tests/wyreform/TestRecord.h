// A hand-written message in the shape of generated code, for the runtime's
// tests and benchmarks:
//   1 int32 id (required when require_id is set), 2 string name,
//   3 TestRecord child, 4 repeated int32 values (packed), 5 enum kind,
//   6 repeated enum kinds (packed), 7 sint64 delta, 8 fixed64 stamp,
//   9 double score, 11 repeated TestRecord items; unknown fields kept.
// Kind values 0, 1 and 2 are known.
#ifndef BRELLOW_TESTS_WYREFORM_TESTRECORD_H
#define BRELLOW_TESTS_WYREFORM_TESTRECORD_H

#include <memory>
#include <string>

#include "korvane/wyreform/io/coded_stream.h"
#include "korvane/wyreform/message_lite.h"
#include "korvane/wyreform/repeated_field.h"
#include "korvane/wyreform/unknown_field_set.h"
#include "korvane/wyreform/wire_format.h"
#include "korvane/wyreform/wire_format_lite.h"

class TestRecord : public korvane::wyreform::MessageLite {
 public:
  typedef korvane::wyreform::internal::WireFormatLite WFL;
  typedef korvane::wyreform::internal::WireFormat WF;
  typedef korvane::wyreform::uint8 uint8;
  typedef korvane::wyreform::uint32 uint32;
  typedef korvane::wyreform::uint64 uint64;
  typedef korvane::wyreform::int32 int32;
  typedef korvane::wyreform::int64 int64;

  // Used by the parser as the filter for fields 5 and 6. A value that fails is stored in the
  // unknown fields as a varint instead.
  static bool KindIsValid(int value) { return value >= 0 && value <= 2; }

  TestRecord() {}
  // require_id makes IsInitialized demand field 1. New and mutable_child pass it on, so new
  // records and children follow the same rule.
  explicit TestRecord(bool require_id) : require_id_(require_id) {}

  // --- accessors ---
  bool has_id() const { return has_bits_ & 1; }
  int32 id() const { return id_; }
  void set_id(int32 value) {
    has_bits_ |= 1;
    id_ = value;
  }
  bool has_name() const { return has_bits_ & 2; }
  const std::string& name() const { return name_; }
  std::string* mutable_name() {
    has_bits_ |= 2;
    return &name_;
  }
  void set_name(const std::string& value) { *mutable_name() = value; }
  bool has_child() const { return has_bits_ & 4; }
  // With no child allocated, reads go to a shared empty default instance, so reading never
  // allocates.
  const TestRecord& child() const { return child_ ? *child_ : DefaultInstance(); }
  // Only this method sets bit 4, and it always allocates child_ at the same time. IsInitialized,
  // MergeFrom and the serializers rely on that when they dereference child_ after has_child.
  TestRecord* mutable_child() {
    has_bits_ |= 4;
    if (!child_) child_.reset(new TestRecord(require_id_));
    return child_.get();
  }
  korvane::wyreform::RepeatedField<int32>& values() { return values_; }
  const korvane::wyreform::RepeatedField<int32>& values() const { return values_; }
  bool has_kind() const { return has_bits_ & 8; }
  int kind() const { return kind_; }
  void set_kind(int value) {
    has_bits_ |= 8;
    kind_ = value;
  }
  korvane::wyreform::RepeatedField<int>& kinds() { return kinds_; }
  const korvane::wyreform::RepeatedField<int>& kinds() const { return kinds_; }
  int64 delta() const { return delta_; }
  void set_delta(int64 value) {
    has_bits_ |= 16;
    delta_ = value;
  }
  uint64 stamp() const { return stamp_; }
  void set_stamp(uint64 value) {
    has_bits_ |= 32;
    stamp_ = value;
  }
  double score() const { return score_; }
  void set_score(double value) {
    has_bits_ |= 64;
    score_ = value;
  }
  korvane::wyreform::RepeatedPtrField<TestRecord>& items() { return items_; }
  const korvane::wyreform::RepeatedPtrField<TestRecord>& items() const { return items_; }
  const korvane::wyreform::UnknownFieldSet& unknown_fields() const { return unknown_fields_; }
  korvane::wyreform::UnknownFieldSet* mutable_unknown_fields() { return &unknown_fields_; }

  // --- MessageLite ---
  std::string GetTypeName() const override { return "brellow.test.TestRecord"; }
  TestRecord* New() const override { return new TestRecord(require_id_); }

  // Resets values but keeps allocations: child_ is cleared rather than freed, and items_ keeps its
  // records for reuse. require_id_ is left as it was.
  void Clear() override {
    has_bits_ = 0;
    id_ = 0;
    name_.clear();
    if (child_) child_->Clear();
    values_.Clear();
    kind_ = 0;
    kinds_.Clear();
    delta_ = 0;
    stamp_ = 0;
    score_ = 0;
    items_.Clear();
    unknown_fields_.Clear();
  }

  // Checks recursively. A missing id counts only when require_id_ is set, and any child or item
  // that is not initialized makes the whole record fail.
  bool IsInitialized() const override {
    if (require_id_ && !has_id()) return false;
    if (has_child() && !child_->IsInitialized()) return false;
    for (int i = 0; i < items_.size(); i++) {
      if (!items_.Get(i).IsInitialized()) return false;
    }
    return true;
  }

  // The static_cast assumes other is a TestRecord; the caller must guarantee it.
  void CheckTypeAndMergeFrom(const MessageLite& other) override {
    MergeFrom(static_cast<const TestRecord&>(other));
  }

  // Singular fields set in from overwrite this record's values, and the child merges recursively.
  // Repeated fields and unknown fields are appended. Fields 7 to 9 have no has-accessors, so their
  // bits 16, 32 and 64 are tested directly.
  void MergeFrom(const TestRecord& from) {
    if (from.has_id()) set_id(from.id());
    if (from.has_name()) set_name(from.name());
    if (from.has_child()) mutable_child()->MergeFrom(from.child());
    values_.MergeFrom(from.values_);
    if (from.has_kind()) set_kind(from.kind());
    kinds_.MergeFrom(from.kinds_);
    if (from.has_bits_ & 16) set_delta(from.delta());
    if (from.has_bits_ & 32) set_stamp(from.stamp());
    if (from.has_bits_ & 64) set_score(from.score());
    items_.MergeFrom(from.items_);
    unknown_fields_.MergeFrom(from.unknown_fields_);
  }

  // Reads tags until ReadTag returns 0. Each known field number is accepted only with its expected
  // wire type; a mismatch breaks out of the switch like an unknown number. The field is then
  // skipped into unknown_fields_, keeping read order. A read failure returns false, and the fields
  // parsed before it stay in the record.
  bool MergePartialFromCodedStream(korvane::wyreform::io::CodedInputStream* input) override {
    uint32 tag;
    while ((tag = input->ReadTag()) != 0) {
      const WFL::WireType wire_type = WFL::GetTagWireType(tag);
      switch (WFL::GetTagFieldNumber(tag)) {
        case 1:
          if (wire_type != WFL::WIRETYPE_VARINT) break;
          if (!WFL::ReadPrimitive<int32, WFL::TYPE_INT32>(input, &id_)) return false;
          has_bits_ |= 1;
          continue;
        case 2:
          if (wire_type != WFL::WIRETYPE_LENGTH_DELIMITED) break;
          // mutable_name sets the has-bit, so no separate bit update is needed; mutable_child does
          // the same for field 3.
          if (!WFL::ReadString(input, mutable_name())) return false;
          continue;
        case 3:
          if (wire_type != WFL::WIRETYPE_LENGTH_DELIMITED) break;
          if (!WFL::ReadMessageNoVirtual(input, mutable_child())) return false;
          continue;
        case 4:
          // Field 4 is accepted packed, as one length-delimited run, or as single varints. Both
          // forms append to values_.
          if (wire_type == WFL::WIRETYPE_LENGTH_DELIMITED) {
            if (!WFL::ReadPackedPrimitive<int32, WFL::TYPE_INT32>(input, &values_)) return false;
            continue;
          }
          if (wire_type != WFL::WIRETYPE_VARINT) break;
          if (!WFL::ReadRepeatedPrimitive<int32, WFL::TYPE_INT32>(1, tag, input, &values_)) {
            return false;
          }
          continue;
        case 5: {
          if (wire_type != WFL::WIRETYPE_VARINT) break;
          int value;
          if (!WFL::ReadPrimitive<int, WFL::TYPE_ENUM>(input, &value)) return false;
          if (KindIsValid(value)) {
            set_kind(value);
          } else {
            // The value is sign-extended through int64 before widening. A negative enum such as -1
            // therefore becomes 0xFFFFFFFFFFFFFFFF and keeps its ten-byte varint form when written
            // back.
            unknown_fields_.AddVarint(5, static_cast<uint64>(static_cast<int64>(value)));
          }
          continue;
        }
        case 6: {
          if (wire_type == WFL::WIRETYPE_LENGTH_DELIMITED) {
            // Known values from the packed run go to kinds_, and the rest go to unknown_fields_
            // under number 6.
            if (!WFL::ReadPackedEnum(input, 6, &KindIsValid, &unknown_fields_, &kinds_)) {
              return false;
            }
            continue;
          }
          if (wire_type != WFL::WIRETYPE_VARINT) break;
          int value;
          if (!WFL::ReadPrimitive<int, WFL::TYPE_ENUM>(input, &value)) return false;
          if (KindIsValid(value)) {
            kinds_.Add(value);
          } else {
            unknown_fields_.AddVarint(6, static_cast<uint64>(static_cast<int64>(value)));
          }
          continue;
        }
        case 7:
          if (wire_type != WFL::WIRETYPE_VARINT) break;
          if (!WFL::ReadPrimitive<int64, WFL::TYPE_SINT64>(input, &delta_)) return false;
          has_bits_ |= 16;
          continue;
        case 8:
          if (wire_type != WFL::WIRETYPE_FIXED64) break;
          if (!WFL::ReadPrimitive<uint64, WFL::TYPE_FIXED64>(input, &stamp_)) return false;
          has_bits_ |= 32;
          continue;
        case 9:
          if (wire_type != WFL::WIRETYPE_FIXED64) break;
          if (!WFL::ReadPrimitive<double, WFL::TYPE_DOUBLE>(input, &score_)) return false;
          has_bits_ |= 64;
          continue;
        case 11:
          if (wire_type != WFL::WIRETYPE_LENGTH_DELIMITED) break;
          // Each parsed item goes into a record from AddItem, which may be a kept, cleared one
          // from an earlier Clear.
          if (!WFL::ReadMessageNoVirtual(input, AddItem())) return false;
          continue;
        default:
          break;
      }
      // An end-group tag ends the loop with success rather than being stored as an unknown field.
      if (wire_type == WFL::WIRETYPE_END_GROUP) return true;
      if (!WF::SkipField(input, tag, &unknown_fields_)) return false;
    }
    return true;
  }

  // Adds one tag byte per field, since every field number here is below 16, plus each field's
  // encoded size. Packed fields also add a varint length prefix, and their data byte counts are
  // cached for the serializers. Example: values [1, 300] take 1 + 2 = 3 data bytes, so 1 tag + 1
  // length + 3 = 5. ByteSize must run before either serializer.
  int ByteSize() const override {
    int total = 0;
    if (has_id()) total += 1 + WFL::Int32Size(id_);
    if (has_name()) total += 1 + WFL::StringSize(name_);
    if (has_child()) total += 1 + WFL::MessageSizeNoVirtual(*child_);
    if (values_.size() > 0) {
      int data = 0;
      for (int i = 0; i < values_.size(); i++) data += WFL::Int32Size(values_.Get(i));
      values_cached_size_ = data;
      total += 1 + korvane::wyreform::io::CodedOutputStream::VarintSize32(data) + data;
    }
    if (has_kind()) total += 1 + WFL::EnumSize(kind_);
    if (kinds_.size() > 0) {
      int data = 0;
      for (int i = 0; i < kinds_.size(); i++) data += WFL::EnumSize(kinds_.Get(i));
      kinds_cached_size_ = data;
      total += 1 + korvane::wyreform::io::CodedOutputStream::VarintSize32(data) + data;
    }
    if (has_bits_ & 16) total += 1 + WFL::SInt64Size(delta_);
    if (has_bits_ & 32) total += 1 + WFL::kFixed64Size;
    if (has_bits_ & 64) total += 1 + WFL::kDoubleSize;
    // One tag byte for each item; the item's own size comes from MessageSizeNoVirtual.
    total += items_.size();
    for (int i = 0; i < items_.size(); i++) total += WFL::MessageSizeNoVirtual(items_.Get(i));
    if (!unknown_fields_.empty()) total += WF::ComputeUnknownFieldsSize(unknown_fields_);
    cached_size_ = total;
    return total;
  }

  // Writes in the same order ByteSize counted: known fields by number, then unknown fields last,
  // so the output length matches cached_size_. The packed length prefixes come from the cached
  // sizes of the last ByteSize call.
  void SerializeWithCachedSizes(korvane::wyreform::io::CodedOutputStream* output) const override {
    if (has_id()) WFL::WriteInt32(1, id_, output);
    if (has_name()) WFL::WriteString(2, name_, output);
    if (has_child()) WFL::WriteMessageMaybeToArray(3, *child_, output);
    if (values_.size() > 0) {
      WFL::WriteTag(4, WFL::WIRETYPE_LENGTH_DELIMITED, output);
      output->WriteVarint32(values_cached_size_);
      for (int i = 0; i < values_.size(); i++) WFL::WriteInt32NoTag(values_.Get(i), output);
    }
    if (has_kind()) WFL::WriteEnum(5, kind_, output);
    if (kinds_.size() > 0) {
      WFL::WriteTag(6, WFL::WIRETYPE_LENGTH_DELIMITED, output);
      output->WriteVarint32(kinds_cached_size_);
      for (int i = 0; i < kinds_.size(); i++) WFL::WriteEnumNoTag(kinds_.Get(i), output);
    }
    if (has_bits_ & 16) WFL::WriteSInt64(7, delta_, output);
    if (has_bits_ & 32) WFL::WriteFixed64(8, stamp_, output);
    if (has_bits_ & 64) WFL::WriteDouble(9, score_, output);
    for (int i = 0; i < items_.size(); i++) WFL::WriteMessageMaybeToArray(11, items_.Get(i), output);
    if (!unknown_fields_.empty()) WF::SerializeUnknownFields(unknown_fields_, output);
  }

  // Same layout as SerializeWithCachedSizes, written straight to memory. target must have room for
  // the cached size, and the returned pointer is one past the last byte written.
  uint8* SerializeWithCachedSizesToArray(uint8* target) const override {
    if (has_id()) target = WFL::WriteInt32ToArray(1, id_, target);
    if (has_name()) target = WFL::WriteStringToArray(2, name_, target);
    if (has_child()) target = WFL::WriteMessageNoVirtualToArray(3, *child_, target);
    if (values_.size() > 0) {
      target = WFL::WriteTagToArray(4, WFL::WIRETYPE_LENGTH_DELIMITED, target);
      target = korvane::wyreform::io::CodedOutputStream::WriteVarint32ToArray(
          values_cached_size_, target);
      for (int i = 0; i < values_.size(); i++) {
        target = WFL::WriteInt32NoTagToArray(values_.Get(i), target);
      }
    }
    if (has_kind()) target = WFL::WriteEnumToArray(5, kind_, target);
    if (kinds_.size() > 0) {
      target = WFL::WriteTagToArray(6, WFL::WIRETYPE_LENGTH_DELIMITED, target);
      target = korvane::wyreform::io::CodedOutputStream::WriteVarint32ToArray(
          kinds_cached_size_, target);
      for (int i = 0; i < kinds_.size(); i++) {
        target = WFL::WriteEnumNoTagToArray(kinds_.Get(i), target);
      }
    }
    if (has_bits_ & 16) target = WFL::WriteSInt64ToArray(7, delta_, target);
    if (has_bits_ & 32) target = WFL::WriteFixed64ToArray(8, stamp_, target);
    if (has_bits_ & 64) target = WFL::WriteDoubleToArray(9, score_, target);
    for (int i = 0; i < items_.size(); i++) {
      target = WFL::WriteMessageNoVirtualToArray(11, items_.Get(i), target);
    }
    if (!unknown_fields_.empty()) target = WF::SerializeUnknownFieldsToArray(unknown_fields_, target);
    return target;
  }

  int GetCachedSize() const override { return cached_size_; }

 private:
  // Function-local static, built on first use and shared by every record that reads an absent
  // child.
  static const TestRecord& DefaultInstance() {
    static const TestRecord instance;
    return instance;
  }

  TestRecord* AddItem() {
    // Reuse a cleared element like generated code does.
    return items_.Add();
  }

  bool require_id_ = false;
  // Bits: 1 id, 2 name, 4 child, 8 kind, 16 delta, 32 stamp, 64 score. Repeated fields have no
  // bit; they count as present when non-empty.
  uint32 has_bits_ = 0;
  int32 id_ = 0;
  std::string name_;
  std::unique_ptr<TestRecord> child_;
  korvane::wyreform::RepeatedField<int32> values_;
  // Packed data byte count, written by ByteSize and read by both serializers. It is mutable
  // because ByteSize is const.
  mutable uint32 values_cached_size_ = 0;
  int kind_ = 0;
  korvane::wyreform::RepeatedField<int> kinds_;
  mutable uint32 kinds_cached_size_ = 0;
  int64 delta_ = 0;
  uint64 stamp_ = 0;
  double score_ = 0;
  korvane::wyreform::RepeatedPtrField<TestRecord> items_;
  korvane::wyreform::UnknownFieldSet unknown_fields_;
  // Total size from the last ByteSize call, returned by GetCachedSize.
  mutable int cached_size_ = 0;
};

#endif
