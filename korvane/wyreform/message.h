// The full message base: a message that knows its descriptor and can be read
// and written field by field through its Reflection object. Every operation a
// message class may leave out has a body here that works through reflection
// alone; generated classes override the ones that must be fast.
#ifndef KORVANE_WYREFORM_MESSAGE_H_
#define KORVANE_WYREFORM_MESSAGE_H_

#include <iosfwd>
#include <string>
#include <vector>

#include "korvane/wyreform/message_lite.h"
#include "korvane/wyreform/stubs/common.h"

namespace korvane {
namespace wyreform {

namespace io {
class CodedInputStream;
class CodedOutputStream;
}  // namespace io

class Descriptor;
class FieldDescriptor;
class EnumValueDescriptor;
class DescriptorPool;
class UnknownFieldSet;
class Message;
class Reflection;
class MessageFactory;

// What a message type answers to GetMetadata(): its descriptor and the one
// reflection object shared by every instance of the type.
struct Metadata {
  const Descriptor* descriptor;
  const Reflection* reflection;
};

class Message : public MessageLite {
 public:
  Message() {}
  ~Message() override;

  std::string GetTypeName() const override;
  Message* New() const override = 0;
  void Clear() override;
  bool IsInitialized() const override;
  std::string InitializationErrorString() const override;
  void CheckTypeAndMergeFrom(const MessageLite& other) override;
  bool MergePartialFromCodedStream(io::CodedInputStream* input) override;
  int ByteSize() const override;
  void SerializeWithCachedSizes(io::CodedOutputStream* output) const override;
  int GetCachedSize() const override = 0;

  virtual void CopyFrom(const Message& from);
  virtual void MergeFrom(const Message& from);
  virtual void DiscardUnknownFields();
  virtual int SpaceUsed() const;
  virtual void SetCachedSize(int size) const;
  virtual const Reflection* GetReflection() const;
  virtual Metadata GetMetadata() const = 0;

  const Descriptor* GetDescriptor() const { return GetMetadata().descriptor; }

  // Appends the path of every missing required field, sub-messages included
  // ("a", "c.b", "d[1].b").
  void FindInitializationErrors(std::vector<std::string>* errors) const;
  // Aborts with the missing-field report unless the message is initialised.
  void CheckInitialized() const;

  bool ParseFromFileDescriptor(int file_descriptor);
  bool ParsePartialFromFileDescriptor(int file_descriptor);
  bool ParseFromIstream(std::istream* input);
  bool ParsePartialFromIstream(std::istream* input);
  bool SerializeToFileDescriptor(int file_descriptor) const;
  bool SerializePartialToFileDescriptor(int file_descriptor) const;
  bool SerializeToOstream(std::ostream* output) const;
  bool SerializePartialToOstream(std::ostream* output) const;

  // The text form for logs: over several lines, on one line, and with bytes
  // of 0x80 and above left as they are so that UTF-8 text stays readable.
  std::string DebugString() const;
  std::string ShortDebugString() const;
  std::string Utf8DebugString() const;
  // Writes DebugString to standard output.
  void PrintDebugString() const;
};

// Per-type access to the fields of messages by descriptor. Every generated
// type has one object of the only implementation, GeneratedMessageReflection.
// Misuse (a field of another type, singular/repeated or value-kind mismatch)
// is a programming error and aborts with a usage report.
class Reflection {
 public:
  Reflection() {}
  virtual ~Reflection();

  virtual const UnknownFieldSet& GetUnknownFields(const Message& message) const = 0;
  virtual UnknownFieldSet* MutableUnknownFields(Message* message) const = 0;
  virtual int SpaceUsed(const Message& message) const = 0;
  virtual bool HasField(const Message& message, const FieldDescriptor* field) const = 0;
  virtual int FieldSize(const Message& message, const FieldDescriptor* field) const = 0;
  virtual void ClearField(Message* message, const FieldDescriptor* field) const = 0;
  virtual void RemoveLast(Message* message, const FieldDescriptor* field) const = 0;
  virtual void Swap(Message* message1, Message* message2) const = 0;
  virtual void Swap(Message* message, const FieldDescriptor* field, int index1,
                    int index2) const = 0;
  virtual void ListFields(const Message& message,
                          std::vector<const FieldDescriptor*>* output) const = 0;

  virtual int32 GetInt32(const Message& message, const FieldDescriptor* field) const = 0;
  virtual int64 GetInt64(const Message& message, const FieldDescriptor* field) const = 0;
  virtual uint32 GetUInt32(const Message& message, const FieldDescriptor* field) const = 0;
  virtual uint64 GetUInt64(const Message& message, const FieldDescriptor* field) const = 0;
  virtual float GetFloat(const Message& message, const FieldDescriptor* field) const = 0;
  virtual double GetDouble(const Message& message, const FieldDescriptor* field) const = 0;
  virtual bool GetBool(const Message& message, const FieldDescriptor* field) const = 0;
  virtual std::string GetString(const Message& message,
                                const FieldDescriptor* field) const = 0;
  // Null (with an ERROR record) when the stored number is not a value of the
  // field's enum; GetEnumValue gives the number itself.
  virtual const EnumValueDescriptor* GetEnum(const Message& message,
                                             const FieldDescriptor* field) const = 0;
  virtual const Message& GetMessage(const Message& message, const FieldDescriptor* field,
                                    MessageFactory* factory = nullptr) const = 0;
  virtual const std::string& GetStringReference(const Message& message,
                                                const FieldDescriptor* field,
                                                std::string* scratch) const = 0;

  virtual void SetInt32(Message* message, const FieldDescriptor* field, int32 value) const = 0;
  virtual void SetInt64(Message* message, const FieldDescriptor* field, int64 value) const = 0;
  virtual void SetUInt32(Message* message, const FieldDescriptor* field,
                         uint32 value) const = 0;
  virtual void SetUInt64(Message* message, const FieldDescriptor* field,
                         uint64 value) const = 0;
  virtual void SetFloat(Message* message, const FieldDescriptor* field, float value) const = 0;
  virtual void SetDouble(Message* message, const FieldDescriptor* field,
                         double value) const = 0;
  virtual void SetBool(Message* message, const FieldDescriptor* field, bool value) const = 0;
  virtual void SetString(Message* message, const FieldDescriptor* field,
                         const std::string& value) const = 0;
  virtual void SetEnum(Message* message, const FieldDescriptor* field,
                       const EnumValueDescriptor* value) const = 0;
  virtual Message* MutableMessage(Message* message, const FieldDescriptor* field,
                                  MessageFactory* factory = nullptr) const = 0;

  virtual int32 GetRepeatedInt32(const Message& message, const FieldDescriptor* field,
                                 int index) const = 0;
  virtual int64 GetRepeatedInt64(const Message& message, const FieldDescriptor* field,
                                 int index) const = 0;
  virtual uint32 GetRepeatedUInt32(const Message& message, const FieldDescriptor* field,
                                   int index) const = 0;
  virtual uint64 GetRepeatedUInt64(const Message& message, const FieldDescriptor* field,
                                   int index) const = 0;
  virtual float GetRepeatedFloat(const Message& message, const FieldDescriptor* field,
                                 int index) const = 0;
  virtual double GetRepeatedDouble(const Message& message, const FieldDescriptor* field,
                                   int index) const = 0;
  virtual bool GetRepeatedBool(const Message& message, const FieldDescriptor* field,
                               int index) const = 0;
  virtual std::string GetRepeatedString(const Message& message, const FieldDescriptor* field,
                                        int index) const = 0;
  virtual const EnumValueDescriptor* GetRepeatedEnum(const Message& message,
                                                     const FieldDescriptor* field,
                                                     int index) const = 0;
  virtual const Message& GetRepeatedMessage(const Message& message,
                                            const FieldDescriptor* field, int index) const = 0;
  virtual const std::string& GetRepeatedStringReference(const Message& message,
                                                        const FieldDescriptor* field,
                                                        int index,
                                                        std::string* scratch) const = 0;

  virtual void SetRepeatedInt32(Message* message, const FieldDescriptor* field, int index,
                                int32 value) const = 0;
  virtual void SetRepeatedInt64(Message* message, const FieldDescriptor* field, int index,
                                int64 value) const = 0;
  virtual void SetRepeatedUInt32(Message* message, const FieldDescriptor* field, int index,
                                 uint32 value) const = 0;
  virtual void SetRepeatedUInt64(Message* message, const FieldDescriptor* field, int index,
                                 uint64 value) const = 0;
  virtual void SetRepeatedFloat(Message* message, const FieldDescriptor* field, int index,
                                float value) const = 0;
  virtual void SetRepeatedDouble(Message* message, const FieldDescriptor* field, int index,
                                 double value) const = 0;
  virtual void SetRepeatedBool(Message* message, const FieldDescriptor* field, int index,
                               bool value) const = 0;
  virtual void SetRepeatedString(Message* message, const FieldDescriptor* field, int index,
                                 const std::string& value) const = 0;
  virtual void SetRepeatedEnum(Message* message, const FieldDescriptor* field, int index,
                               const EnumValueDescriptor* value) const = 0;
  virtual Message* MutableRepeatedMessage(Message* message, const FieldDescriptor* field,
                                          int index) const = 0;

  virtual void AddInt32(Message* message, const FieldDescriptor* field, int32 value) const = 0;
  virtual void AddInt64(Message* message, const FieldDescriptor* field, int64 value) const = 0;
  virtual void AddUInt32(Message* message, const FieldDescriptor* field,
                         uint32 value) const = 0;
  virtual void AddUInt64(Message* message, const FieldDescriptor* field,
                         uint64 value) const = 0;
  virtual void AddFloat(Message* message, const FieldDescriptor* field, float value) const = 0;
  virtual void AddDouble(Message* message, const FieldDescriptor* field,
                         double value) const = 0;
  virtual void AddBool(Message* message, const FieldDescriptor* field, bool value) const = 0;
  virtual void AddString(Message* message, const FieldDescriptor* field,
                         const std::string& value) const = 0;
  virtual void AddEnum(Message* message, const FieldDescriptor* field,
                       const EnumValueDescriptor* value) const = 0;
  virtual Message* AddMessage(Message* message, const FieldDescriptor* field,
                              MessageFactory* factory = nullptr) const = 0;

  virtual const FieldDescriptor* FindKnownExtensionByName(const std::string& name) const = 0;
  virtual const FieldDescriptor* FindKnownExtensionByNumber(int number) const = 0;

  // The stored number of an enum field, whether or not the enum defines it.
  // Generated setters of the service schemas store any number, so the
  // generic merge and wire paths copy numbers through these instead of
  // value descriptors and never lose or refuse such a value.
  virtual int GetEnumValue(const Message& message, const FieldDescriptor* field) const = 0;
  virtual int GetRepeatedEnumValue(const Message& message, const FieldDescriptor* field,
                                   int index) const = 0;
  virtual void SetEnumValue(Message* message, const FieldDescriptor* field,
                            int value) const = 0;
  virtual void AddEnumValue(Message* message, const FieldDescriptor* field,
                            int value) const = 0;

 private:
  Reflection(const Reflection&) = delete;
  Reflection& operator=(const Reflection&) = delete;
};

// Turns a descriptor into a prototype message, from which callers make new
// objects with New().
class MessageFactory {
 public:
  MessageFactory() {}
  virtual ~MessageFactory();

  // An immutable instance of the type, not owned by the caller; null when
  // the factory cannot supply the type.
  virtual const Message* GetPrototype(const Descriptor* type) = 0;

  // The process-wide factory of compiled-in types.
  static MessageFactory* generated_factory();

  // Announces a schema file and the function that registers its types; the
  // name must outlive the factory (generated code passes literals).
  static void RegisterGeneratedFile(const char* filename,
                                    void (*register_messages)(const std::string&));

  // Records one type's default instance. Only a registration function run by
  // the factory calls it, with the factory's lock held.
  static void RegisterGeneratedMessage(const Descriptor* descriptor, const Message* prototype);

 private:
  MessageFactory(const MessageFactory&) = delete;
  MessageFactory& operator=(const MessageFactory&) = delete;
};

}  // namespace wyreform
}  // namespace korvane

#endif  // KORVANE_WYREFORM_MESSAGE_H_
