// The unknown-field set, and the half of WireFormat that reads fields into
// such a set and writes them back.
#include "korvane/wyreform/unknown_field_set.h"

#include "korvane/wyreform/io/coded_stream.h"
#include "korvane/wyreform/io/zero_copy_stream_impl_lite.h"
#include "korvane/wyreform/wire_format.h"
#include "korvane/wyreform/wire_format_lite.h"

namespace korvane {
namespace wyreform {

namespace {

// Heap bytes of a string's characters (0 while they fit in the object).
int StringHeapBytes(const string& s) {
  // Counts a string's heap bytes by comparing its capacity with that of a default-constructed
  // string. Say an empty string has capacity 15: a string of capacity 15 counts 0, and one grown
  // to capacity 30 counts 30. The extra byte for the terminator is not counted.
  return s.capacity() > string().capacity() ? static_cast<int>(s.capacity()) : 0;
}

}  // namespace

// `fields_` is created only on the first added record, so a set that never received one has
// nothing to free. ClearFields must run before the vector is deleted because UnknownField declares
// no destructor; deleting the vector alone would not free the strings and nested sets the records
// point to.
UnknownFieldSet::~UnknownFieldSet() {
  if (fields_ != NULL) {
    ClearFields();
    delete fields_;
  }
}

// Callers that may hold a NULL `fields_` go through Clear(), which checks first. Each record's
// owned data is freed before `clear()` drops the records, and the vector object stays allocated
// for reuse.
void UnknownFieldSet::ClearFields() {
  WYREFORM_CHECK(fields_ != NULL);
  for (size_t i = 0; i < fields_->size(); i++) {
    (*fields_)[i].Delete();
  }
  fields_->clear();
}

// Copies are appended in `other`'s order after this set's own records, and `other` is left as it
// was.
void UnknownFieldSet::MergeFrom(const UnknownFieldSet& other) {
  for (int i = 0; i < other.field_count(); i++) {
    AddField(other.field(i));
  }
}

// Counts the vector object and `size()` records, not the vector's capacity. A length-delimited
// record adds its string object plus heap bytes, and a group adds the nested set's full SpaceUsed,
// recursively. Example: one varint and one payload with capacity 100 gives sizeof(vector) + 2 *
// sizeof(UnknownField) + sizeof(string) + 100.
int UnknownFieldSet::SpaceUsedExcludingSelf() const {
  if (fields_ == NULL) return 0;
  int total_size = static_cast<int>(sizeof(*fields_) + sizeof(UnknownField) * fields_->size());
  for (size_t i = 0; i < fields_->size(); i++) {
    const UnknownField& field = (*fields_)[i];
    switch (field.type()) {
      case UnknownField::TYPE_LENGTH_DELIMITED:
        total_size += static_cast<int>(sizeof(*field.length_delimited_)) +
                      StringHeapBytes(*field.length_delimited_);
        break;
      case UnknownField::TYPE_GROUP:
        total_size += field.group_->SpaceUsed();
        break;
      // Varint and fixed values live inside the record itself, so they add nothing beyond the
      // per-record size already counted.
      default:
        break;
    }
  }
  return total_size;
}

// Appends a record whose type and value the caller sets right afterwards. The returned pointer is
// into the vector, so it is only good until the next record is appended, because growing the
// vector can move the records.
UnknownField* UnknownFieldSet::NewField(int number) {
  if (fields_ == NULL) fields_ = new std::vector<UnknownField>;
  fields_->emplace_back();
  UnknownField* field = &fields_->back();
  // `number_` is a 29-bit bit-field, so only the low 29 bits of `number` are kept.
  field->number_ = number;
  return field;
}

// Each Add method appends exactly one record; duplicates of a number are kept as separate records
// in call order.
void UnknownFieldSet::AddVarint(int number, uint64 value) {
  UnknownField* field = NewField(number);
  field->type_ = UnknownField::TYPE_VARINT;
  field->varint_ = value;
}

void UnknownFieldSet::AddFixed32(int number, uint32 value) {
  UnknownField* field = NewField(number);
  field->type_ = UnknownField::TYPE_FIXED32;
  field->fixed32_ = value;
}

void UnknownFieldSet::AddFixed64(int number, uint64 value) {
  UnknownField* field = NewField(number);
  field->type_ = UnknownField::TYPE_FIXED64;
  field->fixed64_ = value;
}

// The string is heap-owned by the record and freed by Delete. Its pointer stays valid when later
// additions move the record itself, which is what lets SkipField fill it after other fields were
// added.
string* UnknownFieldSet::AddLengthDelimited(int number) {
  UnknownField* field = NewField(number);
  field->type_ = UnknownField::TYPE_LENGTH_DELIMITED;
  field->length_delimited_ = new string;
  return field->length_delimited_;
}

// Like the payload string, the nested set is separately allocated, so the returned pointer
// survives later growth of this set's vector.
UnknownFieldSet* UnknownFieldSet::AddGroup(int number) {
  UnknownField* field = NewField(number);
  field->type_ = UnknownField::TYPE_GROUP;
  field->group_ = new UnknownFieldSet;
  return field->group_;
}

// `push_back` copies the record member-wise, so the copy's union still points at `field`'s string
// or nested set. DeepCopy then gives it its own, so the two records never free the same object.
void UnknownFieldSet::AddField(const UnknownField& field) {
  if (fields_ == NULL) fields_ = new std::vector<UnknownField>;
  fields_->push_back(field);
  fields_->back().DeepCopy();
}

// Reads into a temporary set and merges only on success, which keeps this set unchanged on any
// failure. SkipMessage also returns true when it stops at an end-group tag, so the result counts
// only if the stream reports the whole message consumed. The successful path copies every record
// once more and then frees the temporary.
bool UnknownFieldSet::MergeFromCodedStream(io::CodedInputStream* input) {
  UnknownFieldSet other;
  if (internal::WireFormat::SkipMessage(input, &other) && input->ConsumedEntireMessage()) {
    MergeFrom(other);
    return true;
  }
  return false;
}

// Because Clear runs before the read, a failed parse leaves this set empty rather than as it was.
bool UnknownFieldSet::ParseFromCodedStream(io::CodedInputStream* input) {
  Clear();
  return MergeFromCodedStream(input);
}

// Wraps the raw stream in a coded stream that lives only for this call.
bool UnknownFieldSet::ParseFromZeroCopyStream(io::ZeroCopyInputStream* input) {
  io::CodedInputStream coded_input(input);
  return ParseFromCodedStream(&coded_input) && coded_input.ConsumedEntireMessage();
}

// Reads `size` bytes starting at `data` through an array-backed stream.
bool UnknownFieldSet::ParseFromArray(const void* data, int size) {
  io::ArrayInputStream input(data, size);
  return ParseFromZeroCopyStream(&input);
}

// Only length-delimited and group records own heap memory. The pointer is left dangling, so the
// record must be dropped or overwritten next, as ClearFields does by clearing the vector.
void UnknownField::Delete() {
  switch (type()) {
    case TYPE_LENGTH_DELIMITED:
      delete length_delimited_;
      break;
    case TYPE_GROUP:
      delete group_;
      break;
    default:
      break;
  }
}

// Called on a member-wise copy whose pointer still refers to the source's object. A group is
// copied through MergeFrom, which calls AddField and hence DeepCopy at every nested level.
void UnknownField::DeepCopy() {
  switch (type()) {
    case TYPE_LENGTH_DELIMITED:
      length_delimited_ = new string(*length_delimited_);
      break;
    case TYPE_GROUP: {
      UnknownFieldSet* group = new UnknownFieldSet;
      group->MergeFrom(*group_);
      group_ = group;
      break;
    }
    default:
      break;
  }
}

// ---------------------------------------------------------------------------
// Skipping into a set, and writing a set back.

namespace internal {

// Reads one field's value according to the wire type in `tag`. With a NULL `unknown_fields` the
// value is read and dropped; otherwise it is appended under the tag's field number.
bool WireFormat::SkipField(io::CodedInputStream* input, uint32 tag,
                           UnknownFieldSet* unknown_fields) {
  int number = WireFormatLite::GetTagFieldNumber(tag);
  switch (WireFormatLite::GetTagWireType(tag)) {
    case WireFormatLite::WIRETYPE_VARINT: {
      uint64 value;
      if (!input->ReadVarint64(&value)) return false;
      if (unknown_fields != NULL) unknown_fields->AddVarint(number, value);
      return true;
    }
    case WireFormatLite::WIRETYPE_FIXED64: {
      uint64 value;
      if (!input->ReadLittleEndian64(&value)) return false;
      if (unknown_fields != NULL) unknown_fields->AddFixed64(number, value);
      return true;
    }
    case WireFormatLite::WIRETYPE_LENGTH_DELIMITED: {
      uint32 length;
      if (!input->ReadVarint32(&length)) return false;
      // Lengths above kint32max are rejected so that the cast to int below never turns negative;
      // 0x80000000, for example, would become a negative int.
      if (length > static_cast<uint32>(kint32max)) return false;
      // With no set to fill, the payload bytes are skipped without being copied.
      if (unknown_fields == NULL) return input->Skip(static_cast<int>(length));
      return input->ReadString(unknown_fields->AddLengthDelimited(number),
                               static_cast<int>(length));
    }
    // The nested SkipMessage stops at the first end-group tag or at tag 0. LastTagWas then
    // requires that tag to be end-group with this same number, so a mismatched number or an input
    // that simply ends fails the field.
    case WireFormatLite::WIRETYPE_START_GROUP: {
      if (!input->IncrementRecursionDepth()) return false;
      if (!SkipMessage(input, unknown_fields == NULL ? NULL : unknown_fields->AddGroup(number))) {
        return false;
      }
      input->DecrementRecursionDepth();
      return input->LastTagWas(
          WireFormatLite::MakeTag(number, WireFormatLite::WIRETYPE_END_GROUP));
    }
    // A bare end-group tag is never a field. SkipMessage handles it before calling here, so it
    // reaches this case only when passed in directly.
    case WireFormatLite::WIRETYPE_END_GROUP:
      return false;
    case WireFormatLite::WIRETYPE_FIXED32: {
      uint32 value;
      if (!input->ReadLittleEndian32(&value)) return false;
      if (unknown_fields != NULL) unknown_fields->AddFixed32(number, value);
      return true;
    }
    // Any wire-type value without a case above fails the read.
    default:
      return false;
  }
}

// Reads fields until tag 0 or an end-group tag, which it consumes and still reports as success.
// Callers decide whether that end was the right one. A failing field returns false and leaves the
// records already appended in the set.
bool WireFormat::SkipMessage(io::CodedInputStream* input, UnknownFieldSet* unknown_fields) {
  while (true) {
    uint32 tag = input->ReadTag();
    if (tag == 0) return true;
    if (WireFormatLite::GetTagWireType(tag) == WireFormatLite::WIRETYPE_END_GROUP) return true;
    if (!SkipField(input, tag, unknown_fields)) return false;
  }
}

// Writes records in stored order, each as a varint tag followed by its value. Groups are bracketed
// by start and end tags carrying the same number, with their contents written recursively between
// them. ComputeUnknownFieldsSize counts exactly these bytes.
void WireFormat::SerializeUnknownFields(const UnknownFieldSet& unknown_fields,
                                        io::CodedOutputStream* output) {
  for (int i = 0; i < unknown_fields.field_count(); i++) {
    const UnknownField& field = unknown_fields.field(i);
    switch (field.type()) {
      case UnknownField::TYPE_VARINT:
        output->WriteVarint32(
            WireFormatLite::MakeTag(field.number(), WireFormatLite::WIRETYPE_VARINT));
        output->WriteVarint64(field.varint());
        break;
      case UnknownField::TYPE_FIXED32:
        output->WriteVarint32(
            WireFormatLite::MakeTag(field.number(), WireFormatLite::WIRETYPE_FIXED32));
        output->WriteLittleEndian32(field.fixed32());
        break;
      case UnknownField::TYPE_FIXED64:
        output->WriteVarint32(
            WireFormatLite::MakeTag(field.number(), WireFormatLite::WIRETYPE_FIXED64));
        output->WriteLittleEndian64(field.fixed64());
        break;
      case UnknownField::TYPE_LENGTH_DELIMITED:
        output->WriteVarint32(
            WireFormatLite::MakeTag(field.number(), WireFormatLite::WIRETYPE_LENGTH_DELIMITED));
        // A length-delimited value is its byte count as a varint, then the bytes themselves.
        output->WriteVarint32(static_cast<uint32>(field.length_delimited().size()));
        output->WriteString(field.length_delimited());
        break;
      case UnknownField::TYPE_GROUP:
        output->WriteVarint32(
            WireFormatLite::MakeTag(field.number(), WireFormatLite::WIRETYPE_START_GROUP));
        SerializeUnknownFields(field.group(), output);
        output->WriteVarint32(
            WireFormatLite::MakeTag(field.number(), WireFormatLite::WIRETYPE_END_GROUP));
        break;
    }
  }
}

// Writes the same bytes as SerializeUnknownFields without checking bounds. `target` must have room
// for ComputeUnknownFieldsSize(unknown_fields) bytes, and the returned pointer is just past the
// last byte written.
uint8* WireFormat::SerializeUnknownFieldsToArray(const UnknownFieldSet& unknown_fields,
                                                 uint8* target) {
  for (int i = 0; i < unknown_fields.field_count(); i++) {
    const UnknownField& field = unknown_fields.field(i);
    switch (field.type()) {
      case UnknownField::TYPE_VARINT:
        target = WireFormatLite::WriteUInt64ToArray(field.number(), field.varint(), target);
        break;
      case UnknownField::TYPE_FIXED32:
        target = WireFormatLite::WriteFixed32ToArray(field.number(), field.fixed32(), target);
        break;
      case UnknownField::TYPE_FIXED64:
        target = WireFormatLite::WriteFixed64ToArray(field.number(), field.fixed64(), target);
        break;
      case UnknownField::TYPE_LENGTH_DELIMITED:
        target = WireFormatLite::WriteBytesToArray(field.number(), field.length_delimited(),
                                                   target);
        break;
      case UnknownField::TYPE_GROUP:
        target = WireFormatLite::WriteTagToArray(field.number(),
                                                 WireFormatLite::WIRETYPE_START_GROUP, target);
        target = SerializeUnknownFieldsToArray(field.group(), target);
        target = WireFormatLite::WriteTagToArray(field.number(),
                                                 WireFormatLite::WIRETYPE_END_GROUP, target);
        break;
    }
  }
  return target;
}

// Sums each record's tag varint size plus its value size. Example: a varint record holding 300,
// whose tag fits in one byte, costs 1 + 2 = 3 bytes, since 300 is above 127 and needs two varint
// bytes.
int WireFormat::ComputeUnknownFieldsSize(const UnknownFieldSet& unknown_fields) {
  int size = 0;
  for (int i = 0; i < unknown_fields.field_count(); i++) {
    const UnknownField& field = unknown_fields.field(i);
    switch (field.type()) {
      case UnknownField::TYPE_VARINT:
        size += io::CodedOutputStream::VarintSize32(
            WireFormatLite::MakeTag(field.number(), WireFormatLite::WIRETYPE_VARINT));
        size += io::CodedOutputStream::VarintSize64(field.varint());
        break;
      case UnknownField::TYPE_FIXED32:
        size += io::CodedOutputStream::VarintSize32(
            WireFormatLite::MakeTag(field.number(), WireFormatLite::WIRETYPE_FIXED32));
        // Fixed-width values always take 4 or 8 bytes, whatever their value.
        size += sizeof(int32);
        break;
      case UnknownField::TYPE_FIXED64:
        size += io::CodedOutputStream::VarintSize32(
            WireFormatLite::MakeTag(field.number(), WireFormatLite::WIRETYPE_FIXED64));
        size += sizeof(int64);
        break;
      case UnknownField::TYPE_LENGTH_DELIMITED:
        size += io::CodedOutputStream::VarintSize32(
            WireFormatLite::MakeTag(field.number(), WireFormatLite::WIRETYPE_LENGTH_DELIMITED));
        size += io::CodedOutputStream::VarintSize32(
            static_cast<uint32>(field.length_delimited().size()));
        // Example: a 200-byte payload costs the tag, 2 bytes of length prefix (200 > 127) and the
        // 200 bytes.
        size += static_cast<int>(field.length_delimited().size());
        break;
      case UnknownField::TYPE_GROUP:
        size += io::CodedOutputStream::VarintSize32(
            WireFormatLite::MakeTag(field.number(), WireFormatLite::WIRETYPE_START_GROUP));
        size += ComputeUnknownFieldsSize(field.group());
        size += io::CodedOutputStream::VarintSize32(
            WireFormatLite::MakeTag(field.number(), WireFormatLite::WIRETYPE_END_GROUP));
        break;
    }
  }
  return size;
}

// Only length-delimited records are written; records of every other type are skipped. Each becomes
// one item: an item start tag, a type-id tag with the record's number as a varint, a message tag
// with the length and bytes, then an item end tag.
void WireFormat::SerializeUnknownMessageSetItems(const UnknownFieldSet& unknown_fields,
                                                 io::CodedOutputStream* output) {
  for (int i = 0; i < unknown_fields.field_count(); i++) {
    const UnknownField& field = unknown_fields.field(i);
    if (field.type() != UnknownField::TYPE_LENGTH_DELIMITED) continue;
    const string& data = field.length_delimited();
    output->WriteVarint32(WireFormatLite::kMessageSetItemStartTag);
    output->WriteVarint32(WireFormatLite::kMessageSetTypeIdTag);
    output->WriteVarint32(static_cast<uint32>(field.number()));
    output->WriteVarint32(WireFormatLite::kMessageSetMessageTag);
    output->WriteVarint32(static_cast<uint32>(data.size()));
    output->WriteString(data);
    output->WriteVarint32(WireFormatLite::kMessageSetItemEndTag);
  }
}

// Writes the same item bytes into `target`, which needs room for
// ComputeUnknownMessageSetItemsSize(unknown_fields) bytes, and returns the position past them.
uint8* WireFormat::SerializeUnknownMessageSetItemsToArray(const UnknownFieldSet& unknown_fields,
                                                          uint8* target) {
  for (int i = 0; i < unknown_fields.field_count(); i++) {
    const UnknownField& field = unknown_fields.field(i);
    if (field.type() != UnknownField::TYPE_LENGTH_DELIMITED) continue;
    const string& data = field.length_delimited();
    target = io::CodedOutputStream::WriteTagToArray(WireFormatLite::kMessageSetItemStartTag,
                                                    target);
    target =
        io::CodedOutputStream::WriteTagToArray(WireFormatLite::kMessageSetTypeIdTag, target);
    target = io::CodedOutputStream::WriteVarint32ToArray(static_cast<uint32>(field.number()),
                                                         target);
    target =
        io::CodedOutputStream::WriteTagToArray(WireFormatLite::kMessageSetMessageTag, target);
    target = io::CodedOutputStream::WriteVarint32ToArray(static_cast<uint32>(data.size()),
                                                         target);
    target = io::CodedOutputStream::WriteStringToArray(data, target);
    target =
        io::CodedOutputStream::WriteTagToArray(WireFormatLite::kMessageSetItemEndTag, target);
  }
  return target;
}

// Must agree byte for byte with the two item writers above: the fixed tag bytes, the varint of the
// number and the length-prefixed payload, again counting only length-delimited records.
int WireFormat::ComputeUnknownMessageSetItemsSize(const UnknownFieldSet& unknown_fields) {
  int size = 0;
  for (int i = 0; i < unknown_fields.field_count(); i++) {
    const UnknownField& field = unknown_fields.field(i);
    if (field.type() != UnknownField::TYPE_LENGTH_DELIMITED) continue;
    size += WireFormatLite::kMessageSetItemTagsSize;
    size += io::CodedOutputStream::VarintSize32(static_cast<uint32>(field.number()));
    size += WireFormatLite::LengthDelimitedSize(
        static_cast<int>(field.length_delimited().size()));
  }
  return size;
}

UnknownFieldSetFieldSkipper::~UnknownFieldSetFieldSkipper() {}

// Forwards to WireFormat with the stored set, which may be NULL to skip without keeping anything.
bool UnknownFieldSetFieldSkipper::SkipField(io::CodedInputStream* input, uint32 tag) {
  return WireFormat::SkipField(input, tag, unknown_fields_);
}

bool UnknownFieldSetFieldSkipper::SkipMessage(io::CodedInputStream* input) {
  return WireFormat::SkipMessage(input, unknown_fields_);
}

// Unlike the two forwarders, this dereferences `unknown_fields_`, so it needs a non-NULL set. The
// value is widened through int64 so negatives are sign-extended: -1 is stored as
// 0xFFFFFFFFFFFFFFFF, which serializes as a 10-byte varint.
void UnknownFieldSetFieldSkipper::SkipUnknownEnum(int field_number, int value) {
  unknown_fields_->AddVarint(field_number, static_cast<uint64>(static_cast<int64>(value)));
}

}  // namespace internal
}  // namespace wyreform
}  // namespace korvane
