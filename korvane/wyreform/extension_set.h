// The values of a message's extension fields, the registry of extensions
// declared by generated code, and the reading and writing of extension
// fields. The operations that need descriptors, a message factory or the full
// message interface are declared here too and defined with reflection
// (extension_set_heavy.cc).
#ifndef KORVANE_WYREFORM_EXTENSION_SET_H
#define KORVANE_WYREFORM_EXTENSION_SET_H

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "korvane/wyreform/repeated_field.h"
#include "korvane/wyreform/stubs/common.h"
#include "korvane/wyreform/wire_format_lite.h"

namespace korvane {
namespace wyreform {

class Descriptor;
class DescriptorPool;
class FieldDescriptor;
class Message;
class MessageFactory;
class MessageLite;
class UnknownFieldSet;

namespace io {
class CodedInputStream;
class CodedOutputStream;
}  // namespace io

namespace internal {

class FieldSkipper;

typedef bool EnumValidityFunc(int number);
typedef bool EnumValidityFuncWithArg(const void* arg, int number);

// What a finder knows about one extension number.
struct ExtensionInfo {
  ExtensionInfo() : type(0), is_repeated(false), is_packed(false), descriptor(NULL) {
    enum_validity_check.func = NULL;
    enum_validity_check.arg = NULL;
  }
  ExtensionInfo(WireFormatLite::FieldType type_param, bool is_repeated_param,
                bool is_packed_param)
      : type(static_cast<uint8>(type_param)),
        is_repeated(is_repeated_param),
        is_packed(is_packed_param),
        descriptor(NULL) {
    enum_validity_check.func = NULL;
    enum_validity_check.arg = NULL;
  }

  uint8 type;
  bool is_repeated;
  bool is_packed;

  struct EnumValidityCheck {
    EnumValidityFuncWithArg* func;
    const void* arg;
  };

  union {
    EnumValidityCheck enum_validity_check;  // enum extensions
    const MessageLite* message_prototype;   // message and group extensions
  };

  // NULL for registered generated extensions.
  const FieldDescriptor* descriptor;
};

// Looks extensions up by number.
class ExtensionFinder {
 public:
  virtual ~ExtensionFinder();
  virtual bool Find(int number, ExtensionInfo* output) = 0;
};

// Looks extensions up in the registry of generated extensions.
class GeneratedExtensionFinder : public ExtensionFinder {
 public:
  explicit GeneratedExtensionFinder(const MessageLite* containing_type)
      : containing_type_(containing_type) {}
  ~GeneratedExtensionFinder() override {}

  // False when nothing was ever registered or the number is not.
  bool Find(int number, ExtensionInfo* output) override;

 private:
  const MessageLite* containing_type_;
};

// Looks extensions up in a descriptor pool (defined with reflection).
class DescriptorPoolExtensionFinder : public ExtensionFinder {
 public:
  DescriptorPoolExtensionFinder(const DescriptorPool* pool, MessageFactory* factory,
                                const Descriptor* containing)
      : pool_(pool), factory_(factory), containing_(containing) {}
  ~DescriptorPoolExtensionFinder() override {}

  bool Find(int number, ExtensionInfo* output) override;

 private:
  const DescriptorPool* pool_;
  MessageFactory* factory_;
  const Descriptor* containing_;
};

class ExtensionSet {
 public:
  ExtensionSet();
  ~ExtensionSet();

  ExtensionSet(const ExtensionSet&) = delete;
  ExtensionSet& operator=(const ExtensionSet&) = delete;

  // Registration by generated code during static initialisation. The same
  // (containing type, number) twice is FATAL.
  static void RegisterExtension(const MessageLite* containing_type, int number,
                                WireFormatLite::FieldType type, bool is_repeated, bool is_packed);
  static void RegisterEnumExtension(const MessageLite* containing_type, int number,
                                    WireFormatLite::FieldType type, bool is_repeated,
                                    bool is_packed, EnumValidityFunc* is_valid);
  static void RegisterMessageExtension(const MessageLite* containing_type, int number,
                                       WireFormatLite::FieldType type, bool is_repeated,
                                       bool is_packed, const MessageLite* prototype);

  // Appends the descriptors of the present extensions (defined with
  // reflection).
  void AppendToList(const Descriptor* containing_type, const DescriptorPool* pool,
                    std::vector<const FieldDescriptor*>* output) const;

  // --- Whole-set and per-number queries ---

  bool Has(int number) const;
  int ExtensionSize(int number) const;
  void ClearExtension(int number);

  // --- Singular fields ---

  int32 GetInt32(int number, int32 default_value) const;
  int64 GetInt64(int number, int64 default_value) const;
  uint32 GetUInt32(int number, uint32 default_value) const;
  uint64 GetUInt64(int number, uint64 default_value) const;
  float GetFloat(int number, float default_value) const;
  double GetDouble(int number, double default_value) const;
  bool GetBool(int number, bool default_value) const;
  int GetEnum(int number, int default_value) const;
  const string& GetString(int number, const string& default_value) const;
  const MessageLite& GetMessage(int number, const MessageLite& default_value) const;

  void SetInt32(int number, WireFormatLite::FieldType type, int32 value,
                const FieldDescriptor* descriptor);
  void SetInt64(int number, WireFormatLite::FieldType type, int64 value,
                const FieldDescriptor* descriptor);
  void SetUInt32(int number, WireFormatLite::FieldType type, uint32 value,
                 const FieldDescriptor* descriptor);
  void SetUInt64(int number, WireFormatLite::FieldType type, uint64 value,
                 const FieldDescriptor* descriptor);
  void SetFloat(int number, WireFormatLite::FieldType type, float value,
                const FieldDescriptor* descriptor);
  void SetDouble(int number, WireFormatLite::FieldType type, double value,
                 const FieldDescriptor* descriptor);
  void SetBool(int number, WireFormatLite::FieldType type, bool value,
               const FieldDescriptor* descriptor);
  void SetEnum(int number, WireFormatLite::FieldType type, int value,
               const FieldDescriptor* descriptor);
  void SetString(int number, WireFormatLite::FieldType type, const string& value,
                 const FieldDescriptor* descriptor) {
    MutableString(number, type, descriptor)->assign(value);
  }
  string* MutableString(int number, WireFormatLite::FieldType type,
                        const FieldDescriptor* descriptor);
  MessageLite* MutableMessage(int number, WireFormatLite::FieldType type,
                              const MessageLite& prototype, const FieldDescriptor* descriptor);

  // Message extensions made through a factory (defined with reflection).
  const MessageLite& GetMessageViaFactory(int number, const Descriptor* message_type,
                                          MessageFactory* factory) const;
  MessageLite* MutableMessageViaFactory(const FieldDescriptor* descriptor,
                                        MessageFactory* factory);
  MessageLite* AddMessageViaFactory(const FieldDescriptor* descriptor, MessageFactory* factory);

  // --- Repeated fields ---

  int32 GetRepeatedInt32(int number, int index) const;
  int64 GetRepeatedInt64(int number, int index) const;
  uint32 GetRepeatedUInt32(int number, int index) const;
  uint64 GetRepeatedUInt64(int number, int index) const;
  float GetRepeatedFloat(int number, int index) const;
  double GetRepeatedDouble(int number, int index) const;
  bool GetRepeatedBool(int number, int index) const;
  int GetRepeatedEnum(int number, int index) const;
  const string& GetRepeatedString(int number, int index) const;
  const MessageLite& GetRepeatedMessage(int number, int index) const;

  void SetRepeatedInt32(int number, int index, int32 value);
  void SetRepeatedInt64(int number, int index, int64 value);
  void SetRepeatedUInt32(int number, int index, uint32 value);
  void SetRepeatedUInt64(int number, int index, uint64 value);
  void SetRepeatedFloat(int number, int index, float value);
  void SetRepeatedDouble(int number, int index, double value);
  void SetRepeatedBool(int number, int index, bool value);
  void SetRepeatedEnum(int number, int index, int value);
  void SetRepeatedString(int number, int index, const string& value) {
    MutableRepeatedString(number, index)->assign(value);
  }
  string* MutableRepeatedString(int number, int index);
  MessageLite* MutableRepeatedMessage(int number, int index);

  void AddInt32(int number, WireFormatLite::FieldType type, bool packed, int32 value,
                const FieldDescriptor* descriptor);
  void AddInt64(int number, WireFormatLite::FieldType type, bool packed, int64 value,
                const FieldDescriptor* descriptor);
  void AddUInt32(int number, WireFormatLite::FieldType type, bool packed, uint32 value,
                 const FieldDescriptor* descriptor);
  void AddUInt64(int number, WireFormatLite::FieldType type, bool packed, uint64 value,
                 const FieldDescriptor* descriptor);
  void AddFloat(int number, WireFormatLite::FieldType type, bool packed, float value,
                const FieldDescriptor* descriptor);
  void AddDouble(int number, WireFormatLite::FieldType type, bool packed, double value,
                 const FieldDescriptor* descriptor);
  void AddBool(int number, WireFormatLite::FieldType type, bool packed, bool value,
               const FieldDescriptor* descriptor);
  void AddEnum(int number, WireFormatLite::FieldType type, bool packed, int value,
               const FieldDescriptor* descriptor);
  void AddString(int number, WireFormatLite::FieldType type, const string& value,
                 const FieldDescriptor* descriptor) {
    AddString(number, type, descriptor)->assign(value);
  }
  string* AddString(int number, WireFormatLite::FieldType type,
                    const FieldDescriptor* descriptor);
  MessageLite* AddMessage(int number, WireFormatLite::FieldType type,
                          const MessageLite& prototype, const FieldDescriptor* descriptor);

  void RemoveLast(int number);
  void SwapElements(int number, int index1, int index2);

  // --- Whole set ---

  // Clears every record; records stay, their storage kept for reuse.
  void Clear();
  void MergeFrom(const ExtensionSet& other);
  void Swap(ExtensionSet* other);
  // False when a message extension holds an uninitialised message.
  bool IsInitialized() const;

  // --- Parsing ---

  // One extension field whose tag has just been read; what the finder does
  // not take goes to the skipper. False only on malformed input.
  bool ParseField(uint32 tag, io::CodedInputStream* input, ExtensionFinder* extension_finder,
                  FieldSkipper* field_skipper);
  // The same with the generated registry, dropping what it does not take.
  bool ParseField(uint32 tag, io::CodedInputStream* input, const MessageLite* containing_type);
  // The same for messages with descriptors, keeping what it does not take
  // (defined with reflection).
  bool ParseFieldForMessage(uint32 tag, io::CodedInputStream* input,
                            const Message* containing_type, UnknownFieldSet* unknown_fields);

  // A whole message set: items and ordinary fields up to the end.
  bool ParseMessageSet(io::CodedInputStream* input, ExtensionFinder* extension_finder,
                       FieldSkipper* field_skipper);
  bool ParseMessageSet(io::CodedInputStream* input, const MessageLite* containing_type);
  bool ParseMessageSetForMessage(io::CodedInputStream* input, const Message* containing_type,
                                 UnknownFieldSet* unknown_fields);

  // --- Writing ---

  // Every extension numbered in [start_field_number, end_field_number),
  // ascending, with the sizes cached by the last ByteSize().
  void SerializeWithCachedSizes(int start_field_number, int end_field_number,
                                io::CodedOutputStream* output) const;
  // The same into an array (defined with reflection).
  uint8* SerializeWithCachedSizesToArray(int start_field_number, int end_field_number,
                                         uint8* target) const;
  void SerializeMessageSetWithCachedSizes(io::CodedOutputStream* output) const;
  uint8* SerializeMessageSetWithCachedSizesToArray(uint8* target) const;

  // The encoded size; caches each packed record's payload size.
  int ByteSize() const;
  int MessageSetByteSize() const;

  // Heap bytes beyond the set object (defined with reflection).
  int SpaceUsedExcludingSelf() const;

  struct Extension {
    union {
      int32 int32_value;
      int64 int64_value;
      uint32 uint32_value;
      uint64 uint64_value;
      float float_value;
      double double_value;
      bool bool_value;
      int enum_value;
      string* string_value;
      MessageLite* message_value;

      RepeatedField<int32>* repeated_int32_value;
      RepeatedField<int64>* repeated_int64_value;
      RepeatedField<uint32>* repeated_uint32_value;
      RepeatedField<uint64>* repeated_uint64_value;
      RepeatedField<float>* repeated_float_value;
      RepeatedField<double>* repeated_double_value;
      RepeatedField<bool>* repeated_bool_value;
      RepeatedField<int>* repeated_enum_value;
      RepeatedPtrField<string>* repeated_string_value;
      RepeatedPtrField<MessageLite>* repeated_message_value;
    };

    uint8 type;
    bool is_repeated;
    // Singular only: the value stays allocated but reads as absent.
    bool is_cleared;
    // Repeated only: written in packed form.
    bool is_packed;
    const FieldDescriptor* descriptor;
    // Packed only: payload bytes computed by the last ByteSize().
    mutable int cached_size;

    void SerializeFieldWithCachedSizes(int number, io::CodedOutputStream* output) const;
    uint8* SerializeFieldWithCachedSizesToArray(int number, uint8* target) const;
    void SerializeMessageSetItemWithCachedSizes(int number, io::CodedOutputStream* output) const;
    uint8* SerializeMessageSetItemWithCachedSizesToArray(int number, uint8* target) const;
    int ByteSize(int number) const;
    int MessageSetItemByteSize(int number) const;
    void Clear();
    int GetSize() const;
    void Free();
    int SpaceUsedExcludingSelf() const;
  };

  // Finds the record of `number` or inserts an all-zero one; stores
  // `descriptor` in it either way. True when it was inserted.
  bool FindOrCreate(int number, const FieldDescriptor* descriptor, Extension** result);
  bool MaybeNewExtension(int number, const FieldDescriptor* descriptor, Extension** result) {
    return FindOrCreate(number, descriptor, result);
  }

 private:
  // The record of `number`, which indexed and whole-field calls on a
  // repeated extension need to be there already.
  const Extension& ExistingExtension(int number) const;
  Extension& ExistingExtension(int number);

  bool ParseMessageSetItem(io::CodedInputStream* input, ExtensionFinder* extension_finder,
                           FieldSkipper* field_skipper);

  std::map<int, Extension> extensions_;
};

}  // namespace internal
}  // namespace wyreform
}  // namespace korvane

#endif
