// Reflection over the fixed object layout of generated message classes: a
// field's storage is found from a table of byte offsets that the file's
// registration supplies, its presence from the has-bit words.
#ifndef KORVANE_WYREFORM_GENERATED_MESSAGE_REFLECTION_H_
#define KORVANE_WYREFORM_GENERATED_MESSAGE_REFLECTION_H_

#include <string>
#include <vector>

#include "korvane/wyreform/message.h"
#include "korvane/wyreform/stubs/common.h"

namespace korvane {
namespace wyreform {

class DescriptorPool;
class EnumDescriptor;

namespace internal {

class ExtensionSet;

// One instance describes one generated message type and serves every message of that type. All
// data members are const and every method is const, taking the message to read or change as an
// argument, so no per-message state is kept here. The private templates give typed access to raw
// field storage and to has bits, which the many typed overrides can share.
class GeneratedMessageReflection : public Reflection {
 public:
  // offsets: one byte offset per field of the descriptor, by field index.
  // extensions_offset is -1 for a type without extension ranges. A null pool
  // stands for the generated pool. Nothing is copied or owned.
  GeneratedMessageReflection(const Descriptor* descriptor, const Message* default_instance,
                             const int offsets[], int has_bits_offset,
                             int unknown_fields_offset, int extensions_offset,
                             const DescriptorPool* pool, MessageFactory* factory,
                             int object_size);
  ~GeneratedMessageReflection() override;

  const UnknownFieldSet& GetUnknownFields(const Message& message) const override;
  UnknownFieldSet* MutableUnknownFields(Message* message) const override;
  int SpaceUsed(const Message& message) const override;
  bool HasField(const Message& message, const FieldDescriptor* field) const override;
  int FieldSize(const Message& message, const FieldDescriptor* field) const override;
  void ClearField(Message* message, const FieldDescriptor* field) const override;
  void RemoveLast(Message* message, const FieldDescriptor* field) const override;
  // The two Swap overloads differ in scope: the first exchanges two whole messages, the second
  // exchanges the elements at index1 and index2 of one repeated field inside a single message.
  void Swap(Message* message1, Message* message2) const override;
  void Swap(Message* message, const FieldDescriptor* field, int index1,
            int index2) const override;
  void ListFields(const Message& message,
                  std::vector<const FieldDescriptor*>* output) const override;

  int32 GetInt32(const Message& message, const FieldDescriptor* field) const override;
  int64 GetInt64(const Message& message, const FieldDescriptor* field) const override;
  uint32 GetUInt32(const Message& message, const FieldDescriptor* field) const override;
  uint64 GetUInt64(const Message& message, const FieldDescriptor* field) const override;
  float GetFloat(const Message& message, const FieldDescriptor* field) const override;
  double GetDouble(const Message& message, const FieldDescriptor* field) const override;
  bool GetBool(const Message& message, const FieldDescriptor* field) const override;
  std::string GetString(const Message& message, const FieldDescriptor* field) const override;
  const EnumValueDescriptor* GetEnum(const Message& message,
                                     const FieldDescriptor* field) const override;
  // factory defaults to nullptr; message_factory_, given at construction, is the factory this
  // object holds for sub-message types.
  const Message& GetMessage(const Message& message, const FieldDescriptor* field,
                            MessageFactory* factory = nullptr) const override;
  // scratch is a caller-owned string the method may fill, which lets it hand back a const
  // reference even when the message keeps no std::string for the field.
  const std::string& GetStringReference(const Message& message, const FieldDescriptor* field,
                                        std::string* scratch) const override;

  void SetInt32(Message* message, const FieldDescriptor* field, int32 value) const override;
  void SetInt64(Message* message, const FieldDescriptor* field, int64 value) const override;
  void SetUInt32(Message* message, const FieldDescriptor* field, uint32 value) const override;
  void SetUInt64(Message* message, const FieldDescriptor* field, uint64 value) const override;
  void SetFloat(Message* message, const FieldDescriptor* field, float value) const override;
  void SetDouble(Message* message, const FieldDescriptor* field, double value) const override;
  void SetBool(Message* message, const FieldDescriptor* field, bool value) const override;
  void SetString(Message* message, const FieldDescriptor* field,
                 const std::string& value) const override;
  void SetEnum(Message* message, const FieldDescriptor* field,
               const EnumValueDescriptor* value) const override;
  Message* MutableMessage(Message* message, const FieldDescriptor* field,
                          MessageFactory* factory = nullptr) const override;

  // The repeated getters and setters address one element by index; FieldSize reports how many
  // elements the field holds for a message.
  int32 GetRepeatedInt32(const Message& message, const FieldDescriptor* field,
                         int index) const override;
  int64 GetRepeatedInt64(const Message& message, const FieldDescriptor* field,
                         int index) const override;
  uint32 GetRepeatedUInt32(const Message& message, const FieldDescriptor* field,
                           int index) const override;
  uint64 GetRepeatedUInt64(const Message& message, const FieldDescriptor* field,
                           int index) const override;
  float GetRepeatedFloat(const Message& message, const FieldDescriptor* field,
                         int index) const override;
  double GetRepeatedDouble(const Message& message, const FieldDescriptor* field,
                           int index) const override;
  bool GetRepeatedBool(const Message& message, const FieldDescriptor* field,
                       int index) const override;
  std::string GetRepeatedString(const Message& message, const FieldDescriptor* field,
                                int index) const override;
  const EnumValueDescriptor* GetRepeatedEnum(const Message& message,
                                             const FieldDescriptor* field,
                                             int index) const override;
  const Message& GetRepeatedMessage(const Message& message, const FieldDescriptor* field,
                                    int index) const override;
  const std::string& GetRepeatedStringReference(const Message& message,
                                                const FieldDescriptor* field, int index,
                                                std::string* scratch) const override;

  void SetRepeatedInt32(Message* message, const FieldDescriptor* field, int index,
                        int32 value) const override;
  void SetRepeatedInt64(Message* message, const FieldDescriptor* field, int index,
                        int64 value) const override;
  void SetRepeatedUInt32(Message* message, const FieldDescriptor* field, int index,
                         uint32 value) const override;
  void SetRepeatedUInt64(Message* message, const FieldDescriptor* field, int index,
                         uint64 value) const override;
  void SetRepeatedFloat(Message* message, const FieldDescriptor* field, int index,
                        float value) const override;
  void SetRepeatedDouble(Message* message, const FieldDescriptor* field, int index,
                         double value) const override;
  void SetRepeatedBool(Message* message, const FieldDescriptor* field, int index,
                       bool value) const override;
  void SetRepeatedString(Message* message, const FieldDescriptor* field, int index,
                         const std::string& value) const override;
  void SetRepeatedEnum(Message* message, const FieldDescriptor* field, int index,
                       const EnumValueDescriptor* value) const override;
  Message* MutableRepeatedMessage(Message* message, const FieldDescriptor* field,
                                  int index) const override;

  // The Add methods append one element to a repeated field; AddMessage returns the new element for
  // the caller to fill.
  void AddInt32(Message* message, const FieldDescriptor* field, int32 value) const override;
  void AddInt64(Message* message, const FieldDescriptor* field, int64 value) const override;
  void AddUInt32(Message* message, const FieldDescriptor* field, uint32 value) const override;
  void AddUInt64(Message* message, const FieldDescriptor* field, uint64 value) const override;
  void AddFloat(Message* message, const FieldDescriptor* field, float value) const override;
  void AddDouble(Message* message, const FieldDescriptor* field, double value) const override;
  void AddBool(Message* message, const FieldDescriptor* field, bool value) const override;
  void AddString(Message* message, const FieldDescriptor* field,
                 const std::string& value) const override;
  void AddEnum(Message* message, const FieldDescriptor* field,
               const EnumValueDescriptor* value) const override;
  Message* AddMessage(Message* message, const FieldDescriptor* field,
                      MessageFactory* factory = nullptr) const override;

  const FieldDescriptor* FindKnownExtensionByName(const std::string& name) const override;
  const FieldDescriptor* FindKnownExtensionByNumber(int number) const override;

  // These four carry enum values as plain int numbers, whereas GetEnum, SetEnum and AddEnum carry
  // EnumValueDescriptor pointers.
  int GetEnumValue(const Message& message, const FieldDescriptor* field) const override;
  int GetRepeatedEnumValue(const Message& message, const FieldDescriptor* field,
                           int index) const override;
  void SetEnumValue(Message* message, const FieldDescriptor* field, int value) const override;
  void AddEnumValue(Message* message, const FieldDescriptor* field, int value) const override;

 private:
  // GetRaw, MutableRaw and DefaultRaw give typed views of a field's storage, which the layout
  // table places offsets_[field index] bytes into the object. Type must therefore match the C++
  // type the generated class keeps at that offset, or the bytes are read as the wrong type.
  // DefaultRaw takes no message, so it yields the field's default without an instance from the
  // caller.
  template <typename Type>
  const Type& GetRaw(const Message& message, const FieldDescriptor* field) const;
  template <typename Type>
  Type* MutableRaw(Message* message, const FieldDescriptor* field) const;
  template <typename Type>
  const Type& DefaultRaw(const FieldDescriptor* field) const;

  // Presence is kept in uint32 words reached through has_bits_offset_. GetHasBits and
  // MutableHasBits return const and writable views of those words; HasBit tests one field's bit,
  // SetBit and ClearBit change it.
  const uint32* GetHasBits(const Message& message) const;
  uint32* MutableHasBits(Message* message) const;
  bool HasBit(const Message& message, const FieldDescriptor* field) const;
  void SetBit(Message* message, const FieldDescriptor* field) const;
  void ClearBit(Message* message, const FieldDescriptor* field) const;

  // Both reach the message's ExtensionSet through extensions_offset_, which the constructor
  // receives as -1 for a type without extension ranges. They are meaningful only for descriptors
  // that declare such ranges.
  const ExtensionSet& GetExtensionSet(const Message& message) const;
  ExtensionSet* MutableExtensionSet(Message* message) const;

  // Shared templates behind the typed overrides: singular get and set, indexed get and set for
  // repeated fields, and append to a repeated field.
  template <typename Type>
  Type GetSingular(const Message& message, const FieldDescriptor* field) const;
  template <typename Type>
  void SetSingular(Message* message, const FieldDescriptor* field, Type value) const;
  template <typename Type>
  Type GetRepeated(const Message& message, const FieldDescriptor* field, int index) const;
  template <typename Type>
  void SetRepeated(Message* message, const FieldDescriptor* field, int index,
                   Type value) const;
  template <typename Type>
  void AddToRepeated(Message* message, const FieldDescriptor* field, Type value) const;

  // The message type this reflection describes; field arguments are looked up against its layout.
  const Descriptor* const descriptor_;
  // Prototype object of the type; held by pointer, never deleted here.
  const Message* const default_instance_;
  // The caller's array, indexed by field index and read in place, so it has to outlive this
  // object.
  const int* const offsets_;
  // Byte offset within a message of the first has-bit word.
  const int has_bits_offset_;
  const int unknown_fields_offset_;
  // Byte offset of the ExtensionSet, or -1 for a type without extension ranges.
  const int extensions_offset_;
  // Size in bytes of one message object of this type, as passed at construction.
  const int object_size_;
  // Pool used when extensions are looked up by name or number.
  const DescriptorPool* const descriptor_pool_;
  // Non-const pointer because a factory is asked to create objects.
  MessageFactory* const message_factory_;
};

// For the enum helpers of generated code.
bool ParseEnumValueName(const EnumDescriptor* descriptor, const std::string& name, int* value);
// Returns by reference, so the caller gets no copy and must not keep the reference past the life
// of the descriptor data it came from.
const std::string& EnumValueName(const EnumDescriptor* descriptor, int number);

// Heap bytes of a string: its capacity when its characters live outside the
// string object, else 0.
int StringSpaceUsedExcludingSelf(const std::string& str);

}  // namespace internal
}  // namespace wyreform
}  // namespace korvane

#endif  // KORVANE_WYREFORM_GENERATED_MESSAGE_REFLECTION_H_
