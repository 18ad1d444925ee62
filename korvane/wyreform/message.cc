/*
 * Gives the full message base its default, reflection-driven behaviour and keeps the process-wide
 * registry of compiled-in types. Most Message methods forward to ReflectionOps, WireFormat or
 * TextFormat. The file-descriptor and iostream forms wrap the target in a zero-copy stream and
 * hand it to the MessageLite parse and serialize paths. The generated factory is created once on
 * first use and deleted at shutdown. Schema files announce themselves through
 * RegisterGeneratedFile, and their types are registered lazily: the first GetPrototype for a type
 * of a file runs that file's registration function under the factory lock, and that function calls
 * RegisterGeneratedMessage for its types.
 */
#include "korvane/wyreform/message.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <unordered_map>

#include "korvane/wyreform/descriptor.h"
#include "korvane/wyreform/io/coded_stream.h"
#include "korvane/wyreform/io/zero_copy_stream_impl.h"
#include "korvane/wyreform/reflection_ops.h"
#include "korvane/wyreform/stubs/common.h"
#include "korvane/wyreform/stubs/once.h"
#include "korvane/wyreform/stubs/strutil.h"
#include "korvane/wyreform/text_format.h"
#include "korvane/wyreform/wire_format.h"

namespace korvane {
namespace wyreform {

using internal::ReflectionOps;
using internal::WireFormat;

Message::~Message() {}

std::string Message::GetTypeName() const { return GetDescriptor()->full_name(); }

void Message::Clear() { ReflectionOps::Clear(this); }

bool Message::IsInitialized() const { return ReflectionOps::IsInitialized(*this); }

void Message::FindInitializationErrors(std::vector<std::string>* errors) const {
  ReflectionOps::FindInitializationErrors(*this, "", errors);
}

// The paths are joined with ", ", so errors {"a", "c.b"} give "a, c.b".
std::string Message::InitializationErrorString() const {
  std::vector<std::string> errors;
  FindInitializationErrors(&errors);
  std::string result;
  JoinStrings(errors, ", ", &result);
  return result;
}

void Message::CheckInitialized() const {
  WYREFORM_CHECK(IsInitialized()) << "Message of type \"" << GetDescriptor()->full_name()
                                  << "\" is missing required fields: "
                                  << InitializationErrorString();
}

void Message::CheckTypeAndMergeFrom(const MessageLite& other) {
  // Every message type of the system derives from Message; anything else is
  // a programming error that must not be merged by reinterpretation.
  const Message* from = dynamic_cast<const Message*>(&other);
  WYREFORM_CHECK(from != nullptr) << "CheckTypeAndMergeFrom() of a message that is not a "
                                     "full Message (type \""
                                  << other.GetTypeName() << "\")";
  // MergeFrom then compares descriptors, so a full Message of another type still aborts there
  // rather than being merged.
  MergeFrom(*from);
}

// Descriptors are compared by pointer, so two types match only when they share one descriptor
// object; a type of the same name from another pool is refused.
void Message::MergeFrom(const Message& from) {
  const Descriptor* descriptor = GetDescriptor();
  WYREFORM_CHECK_EQ(from.GetDescriptor(), descriptor)
      << ": Tried to merge from a message with a different type.  to: "
      << descriptor->full_name() << ", from:" << from.GetDescriptor()->full_name();
  ReflectionOps::Merge(from, this);
}

// The type check comes first, so a mismatched source aborts before the target is changed.
void Message::CopyFrom(const Message& from) {
  const Descriptor* descriptor = GetDescriptor();
  WYREFORM_CHECK_EQ(from.GetDescriptor(), descriptor)
      << ": Tried to copy from a message with a different type.to: "
      << descriptor->full_name() << ", from:" << from.GetDescriptor()->full_name();
  ReflectionOps::Copy(from, this);
}

void Message::DiscardUnknownFields() { ReflectionOps::DiscardUnknownFields(this); }

// Parsing goes through WireFormat and reflection, and no required-field check happens here; that
// is left to the MessageLite parse forms that call this.
bool Message::MergePartialFromCodedStream(io::CodedInputStream* input) {
  return WireFormat::ParseAndMergePartial(input, this);
}

// The computed size is stored so that a later SerializeWithCachedSizes, which reads GetCachedSize,
// writes exactly that many bytes. A class that overrides neither this nor SetCachedSize ends in
// the fatal default below.
int Message::ByteSize() const {
  int size = WireFormat::ByteSize(*this);
  SetCachedSize(size);
  return size;
}

void Message::SetCachedSize(int /* size */) const {
  WYREFORM_LOG(FATAL) << "Message class \"" << GetDescriptor()->full_name()
                      << "\" implements neither SetCachedSize() nor ByteSize().  "
                         "Must implement one or the other.";
}

// Depends on ByteSize having run since the message last changed, because the cached size is passed
// to WireFormat as the expected length.
void Message::SerializeWithCachedSizes(io::CodedOutputStream* output) const {
  WireFormat::SerializeWithCachedSizes(*this, GetCachedSize(), output);
}

int Message::SpaceUsed() const { return GetReflection()->SpaceUsed(*this); }

const Reflection* Message::GetReflection() const { return GetMetadata().reflection; }

// Besides a successful parse, the file stream must have recorded no errno, so an I/O error counts
// as failure even when the bytes read so far parsed.
bool Message::ParseFromFileDescriptor(int file_descriptor) {
  io::FileInputStream input(file_descriptor);
  return ParseFromZeroCopyStream(&input) && input.GetErrno() == 0;
}

bool Message::ParsePartialFromFileDescriptor(int file_descriptor) {
  io::FileInputStream input(file_descriptor);
  return ParsePartialFromZeroCopyStream(&input) && input.GetErrno() == 0;
}

// The istream must also be at end of file, so a parse that stopped before the end of the stream
// returns false.
bool Message::ParseFromIstream(std::istream* input) {
  io::IstreamInputStream zero_copy_input(input);
  return ParseFromZeroCopyStream(&zero_copy_input) && input->eof();
}

bool Message::ParsePartialFromIstream(std::istream* input) {
  io::IstreamInputStream zero_copy_input(input);
  return ParsePartialFromZeroCopyStream(&zero_copy_input) && input->eof();
}

bool Message::SerializeToFileDescriptor(int file_descriptor) const {
  io::FileOutputStream output(file_descriptor);
  return SerializeToZeroCopyStream(&output);
}

bool Message::SerializePartialToFileDescriptor(int file_descriptor) const {
  io::FileOutputStream output(file_descriptor);
  return SerializePartialToZeroCopyStream(&output);
}

// The inner scope destroys the zero-copy stream before good() is read, so the check covers any
// writes that stream makes while being destroyed.
bool Message::SerializeToOstream(std::ostream* output) const {
  {
    io::OstreamOutputStream zero_copy_output(output);
    if (!SerializeToZeroCopyStream(&zero_copy_output)) return false;
  }
  return output->good();
}

bool Message::SerializePartialToOstream(std::ostream* output) const {
  io::OstreamOutputStream zero_copy_output(output);
  return SerializePartialToZeroCopyStream(&zero_copy_output);
}

std::string Message::DebugString() const {
  std::string debug_string;
  TextFormat::PrintToString(*this, &debug_string);
  return debug_string;
}

std::string Message::ShortDebugString() const {
  std::string debug_string;
  TextFormat::Printer printer;
  printer.SetSingleLineMode(true);
  printer.PrintToString(*this, &debug_string);
  // Single-line mode ends every field with a separator.
  if (!debug_string.empty() && debug_string.back() == ' ') debug_string.pop_back();
  return debug_string;
}

std::string Message::Utf8DebugString() const {
  std::string debug_string;
  TextFormat::Printer printer;
  printer.SetUseUtf8StringEscaping(true);
  printer.PrintToString(*this, &debug_string);
  return debug_string;
}

// %s stops at the first NUL, so any text after a NUL byte in the debug string is not printed.
void Message::PrintDebugString() const { printf("%s", DebugString().c_str()); }

Reflection::~Reflection() {}

MessageFactory::~MessageFactory() {}

namespace {

// Hash of a file name: h = 5h + byte over the bytes read as signed chars.
struct FileNameHash {
  // For "ab": h = 5*0 + 97 = 97, then 5*97 + 98 = 583. Bytes of 0x80 and above count as negative
  // values and subtract modulo 2^64.
  size_t operator()(const char* name) const {
    uint64 h = 0;
    for (const char* p = name; *p != '\0'; ++p) {
      h = 5 * h + static_cast<uint64>(static_cast<int64>(static_cast<signed char>(*p)));
    }
    return static_cast<size_t>(h);
  }
};

// Keys are compared by content, not by address, so GetPrototype's lookup with the descriptor's own
// name pointer finds the entry registered under another pointer.
struct FileNameEqual {
  bool operator()(const char* a, const char* b) const { return strcmp(a, b) == 0; }
};

class GeneratedMessageFactory : public MessageFactory {
 public:
  GeneratedMessageFactory() {}
  ~GeneratedMessageFactory() override {}

  static GeneratedMessageFactory* singleton();

  typedef void RegistrationFunc(const std::string&);
  void RegisterFile(const char* file, RegistrationFunc* registration_func);
  void RegisterType(const Descriptor* descriptor, const Message* prototype);

  const Message* GetPrototype(const Descriptor* type) override;

 private:
  // Callers must hold mutex_; both calls in GetPrototype do.
  const Message* FindType(const Descriptor* type) {
    auto it = type_map_.find(type);
    return it == type_map_.end() ? nullptr : it->second;
  }

  // Written only while files announce themselves at start-up, read without
  // a lock afterwards.
  std::unordered_map<const char*, RegistrationFunc*, FileNameHash, FileNameEqual> file_map_;

  // Guards type_map_ and makes the running of registration functions one at a time.
  Mutex mutex_;
  std::unordered_map<const Descriptor*, const Message*> type_map_;
};

// Set only by InitGeneratedMessageFactory and reset to null by the shutdown hook.
GeneratedMessageFactory* generated_message_factory_ = nullptr;
WYREFORM_DECLARE_ONCE(generated_message_factory_once_init_);

void ShutdownGeneratedMessageFactory() {
  delete generated_message_factory_;
  generated_message_factory_ = nullptr;
}

void InitGeneratedMessageFactory() {
  generated_message_factory_ = new GeneratedMessageFactory;
  OnShutdown(&ShutdownGeneratedMessageFactory);
}

// OnceInit runs the initialiser for the first caller only, so concurrent first calls share one
// factory.
GeneratedMessageFactory* GeneratedMessageFactory::singleton() {
  OnceInit(&generated_message_factory_once_init_, &InitGeneratedMessageFactory);
  return generated_message_factory_;
}

// The pointer itself becomes the key. A second file whose name is equal by content is fatal, even
// when it arrives through a different pointer.
void GeneratedMessageFactory::RegisterFile(const char* file,
                                           RegistrationFunc* registration_func) {
  if (!file_map_.emplace(file, registration_func).second) {
    WYREFORM_LOG(FATAL) << "File is already registered: " << file;
  }
}

// Only generated-pool types may be registered, since GetPrototype reaches registration only for
// types of that pool.
void GeneratedMessageFactory::RegisterType(const Descriptor* descriptor,
                                           const Message* prototype) {
  WYREFORM_CHECK_EQ(descriptor->file()->pool(), DescriptorPool::generated_pool())
      << "Tried to register a non-generated type with the generated type registry.";

  // The lock is held by GetPrototype, which runs the registration function.
  mutex_.AssertHeld();
  // A descriptor registered twice is fatal.
  if (!type_map_.emplace(descriptor, prototype).second) {
    WYREFORM_LOG(FATAL) << "Type is already registered: " << descriptor->full_name();
  }
}

// The first block is a fast path under the lock that returns types already registered; only a miss
// goes on to find the type's file and run its registration.
const Message* GeneratedMessageFactory::GetPrototype(const Descriptor* type) {
  {
    MutexLock lock(&mutex_);
    const Message* result = FindType(type);
    if (result != nullptr) return result;
  }

  // Types of other pools are not ours to make, even when a generated type
  // of the same name exists.
  if (type->file()->pool() != DescriptorPool::generated_pool()) return nullptr;

  // The lookup key is the descriptor's file name, matched by content through FileNameEqual.
  auto file = file_map_.find(type->file()->name().c_str());
  if (file == file_map_.end()) {
    WYREFORM_LOG(FATAL) << "File appears to be in generated pool but wasn't registered: "
                        << type->file()->name();
    return nullptr;
  }

  // Holding the lock while the file registers its types makes concurrent
  // first requests for types of one file run its registration only once.
  MutexLock lock(&mutex_);
  // This check is repeated under the lock because another thread may have run this file's
  // registration since the first check, and running it twice would make RegisterType abort on
  // duplicates.
  const Message* result = FindType(type);
  if (result != nullptr) return result;

  // The registration function calls back into RegisterType, which asserts this lock is held, so
  // nothing inside it may take mutex_ again.
  file->second(type->file()->name());

  // The file's registration ran but did not record this type, which is fatal.
  result = FindType(type);
  if (result == nullptr) {
    WYREFORM_LOG(FATAL) << "Type appears to be in generated pool but wasn't "
                        << "registered: " << type->full_name();
  }
  return result;
}

}  // namespace

// Every static entry point goes through singleton(), so the factory exists before the first file
// registers.
MessageFactory* MessageFactory::generated_factory() {
  return GeneratedMessageFactory::singleton();
}

void MessageFactory::RegisterGeneratedFile(const char* filename,
                                           void (*register_messages)(const std::string&)) {
  GeneratedMessageFactory::singleton()->RegisterFile(filename, register_messages);
}

void MessageFactory::RegisterGeneratedMessage(const Descriptor* descriptor,
                                              const Message* prototype) {
  GeneratedMessageFactory::singleton()->RegisterType(descriptor, prototype);
}

}  // namespace wyreform
}  // namespace korvane
