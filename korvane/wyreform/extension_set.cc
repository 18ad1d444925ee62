/*
 * Holds one message's extension values keyed by field number, together with a process-wide
 * registry that maps a containing type and field number to the type, label, packing and enum or
 * message details needed to decode them. Registration creates the registry once; parsing looks up
 * each tag's number through an ExtensionFinder and routes the decoded value into the typed Set,
 * Add and Mutable accessors. Whichever accessor first creates an entry fixes its type and label,
 * and every later call checks them. ByteSize or MessageSetByteSize must run before serialization,
 * because packed entries write the cached_size that sizing stores. Clear keeps entries and
 * storage; only destruction frees them.
 */
#include "korvane/wyreform/extension_set.h"

#include <unordered_map>

#include "korvane/wyreform/io/coded_stream.h"
#include "korvane/wyreform/message_lite.h"
#include "korvane/wyreform/stubs/once.h"
#include "korvane/wyreform/wire_format_lite.h"

namespace korvane {
namespace wyreform {
namespace internal {

namespace {

// Checks that a stored type byte lies between 1 and MAX_FIELD_TYPE before casting it to the
// field-type enum, so a type that was never set or is out of range stops at the check instead of
// becoming an invalid enum value that later switches would silently miss.
inline WireFormatLite::FieldType real_type(uint8 type) {
  WYREFORM_CHECK(type > 0 && type <= WireFormatLite::MAX_FIELD_TYPE);
  return static_cast<WireFormatLite::FieldType>(type);
}

// Several wire field types share one storage kind; for example INT32, SINT32 and SFIXED32 all
// store their values in int32 fields, which is why the parser routes all three to the Int32
// accessors.
inline WireFormatLite::CppType cpp_type(uint8 type) {
  return WireFormatLite::FieldTypeToCppType(real_type(type));
}

// Labels named by the kind checks.
enum { REPEATED, OPTIONAL };

// ---------------------------------------------------------------------------
// Registry of generated extensions.

typedef std::pair<const MessageLite*, int> ExtensionKey;

// The hash is the containing type's address times 65535 plus the field number. For example,
// address 4096 with number 5 gives 268,431,360 + 5 = 268,431,365. Numbers 5 and 6 of the same type
// therefore hash one apart, and different types land far apart. The unsigned arithmetic wraps on
// overflow.
struct ExtensionKeyHash {
  size_t operator()(const ExtensionKey& key) const {
    return reinterpret_cast<uintptr_t>(key.first) * 65535 + static_cast<size_t>(key.second);
  }
};

// Keys hold the containing type's object address, not its name, so a lookup matches only when it
// passes the very object that was given at registration.
typedef std::unordered_map<ExtensionKey, ExtensionInfo, ExtensionKeyHash> ExtensionRegistry;

// The registry stays NULL until the first Register call creates it. Lookups treat NULL as an empty
// registry instead of creating one.
ExtensionRegistry* registry_ = NULL;
// The once flag guarantees that InitRegistry runs a single time, however many Register calls there
// are.
WYREFORM_DECLARE_ONCE(registry_init_);

// Resetting the pointer after the delete makes lookups made after shutdown find an empty registry
// rather than freed memory.
void DeleteRegistry() {
  delete registry_;
  registry_ = NULL;
}

// The registry is created inside the once call, and its deletion is queued to run at shutdown.
void InitRegistry() {
  registry_ = new ExtensionRegistry;
  OnShutdown(&DeleteRegistry);
}

// Lazily creates the registry, then inserts the key. Because insert never overwrites, a second
// registration of the same type and field number leaves the first entry in place and is reported
// as fatal.
void Register(const MessageLite* containing_type, int number, ExtensionInfo info) {
  OnceInit(&registry_init_, &InitRegistry);
  if (!registry_->insert(std::make_pair(std::make_pair(containing_type, number), info)).second) {
    WYREFORM_LOG(FATAL) << "Multiple extension registrations for type \""
                        << containing_type->GetTypeName() << "\", field number " << number
                        << ".";
  }
}

// Performs no initialisation, so it can run before any registration. It returns a pointer into the
// map entry itself, or NULL when the registry is missing or the key is absent.
const ExtensionInfo* FindRegisteredExtension(const MessageLite* containing_type, int number) {
  if (registry_ == NULL) return NULL;
  ExtensionRegistry::const_iterator it = registry_->find(std::make_pair(containing_type, number));
  return it == registry_->end() ? NULL : &it->second;
}

// Enum validity checks share one signature: a function plus an opaque argument. For enum
// extensions the argument is the registered plain validity function, cast to a pointer; this
// adapter casts it back and calls it with the value.
bool CallNoArgValidityFunc(const void* arg, int number) {
  // The registry keeps the plain function as its opaque argument.
  return reinterpret_cast<EnumValidityFunc*>(const_cast<void*>(arg))(number);
}

}  // namespace

// Defined out of line so that finder subclasses can be destroyed through a base pointer.
ExtensionFinder::~ExtensionFinder() {}

// Copies the registered info into output. A false result makes ParseField treat the tag as an
// unknown field.
bool GeneratedExtensionFinder::Find(int number, ExtensionInfo* output) {
  const ExtensionInfo* extension = FindRegisteredExtension(containing_type_, number);
  if (extension == NULL) return false;
  *output = *extension;
  return true;
}

// Registers only scalar and string kinds. Enum, message and group types are rejected here because
// they need a validity function or a prototype, which only the other two Register functions
// accept.
void ExtensionSet::RegisterExtension(const MessageLite* containing_type, int number,
                                     WireFormatLite::FieldType type, bool is_repeated,
                                     bool is_packed) {
  WYREFORM_CHECK_NE(type, WireFormatLite::TYPE_ENUM);
  WYREFORM_CHECK_NE(type, WireFormatLite::TYPE_MESSAGE);
  WYREFORM_CHECK_NE(type, WireFormatLite::TYPE_GROUP);
  ExtensionInfo info(type, is_repeated, is_packed);
  Register(containing_type, number, info);
}

void ExtensionSet::RegisterEnumExtension(const MessageLite* containing_type, int number,
                                         WireFormatLite::FieldType type, bool is_repeated,
                                         bool is_packed, EnumValidityFunc* is_valid) {
  WYREFORM_CHECK_EQ(type, WireFormatLite::TYPE_ENUM);
  ExtensionInfo info(type, is_repeated, is_packed);
  // Wraps the plain validity function into the function-and-argument pair that ParseField calls
  // for each decoded enum value.
  info.enum_validity_check.func = CallNoArgValidityFunc;
  info.enum_validity_check.arg = reinterpret_cast<const void*>(is_valid);
  Register(containing_type, number, info);
}

void ExtensionSet::RegisterMessageExtension(const MessageLite* containing_type, int number,
                                            WireFormatLite::FieldType type, bool is_repeated,
                                            bool is_packed, const MessageLite* prototype) {
  // Both message and group types need the prototype, because ParseField creates each parsed
  // instance from it with New.
  WYREFORM_CHECK(type == WireFormatLite::TYPE_MESSAGE || type == WireFormatLite::TYPE_GROUP);
  ExtensionInfo info(type, is_repeated, is_packed);
  info.message_prototype = prototype;
  Register(containing_type, number, info);
}

// ---------------------------------------------------------------------------
// Life cycle and queries.

ExtensionSet::ExtensionSet() {}

// The only place where entries' heap storage is released. Clear keeps the storage so that later
// calls can reuse it.
ExtensionSet::~ExtensionSet() {
  for (std::map<int, Extension>::iterator iter = extensions_.begin(); iter != extensions_.end();
       ++iter) {
    iter->second.Free();
  }
}

// Valid only for singular entries: a repeated entry fails the check. A cleared entry counts as
// absent even though its map entry remains.
bool ExtensionSet::Has(int number) const {
  std::map<int, Extension>::const_iterator iter = extensions_.find(number);
  if (iter == extensions_.end()) return false;
  WYREFORM_CHECK(!iter->second.is_repeated);
  return !iter->second.is_cleared;
}

// Returns 0 for a number never set. A present entry must be repeated, because GetSize rejects
// singular ones.
int ExtensionSet::ExtensionSize(int number) const {
  std::map<int, Extension>::const_iterator iter = extensions_.find(number);
  if (iter == extensions_.end()) return 0;
  return iter->second.GetSize();
}

// Does nothing for an unknown number. A known entry keeps its storage and is only emptied or
// marked cleared.
void ExtensionSet::ClearExtension(int number) {
  std::map<int, Extension>::iterator iter = extensions_.find(number);
  if (iter == extensions_.end()) return;
  iter->second.Clear();
}

// Repeated getters and setters go through this lookup, so an index access on an extension that was
// never added fails here with a clear message rather than on a null list.
const ExtensionSet::Extension& ExtensionSet::ExistingExtension(int number) const {
  std::map<int, Extension>::const_iterator iter = extensions_.find(number);
  WYREFORM_CHECK(iter != extensions_.end()) << "Index out-of-bounds (field is empty).";
  return iter->second;
}

// Reuses the const lookup and casts the result back, so both overloads share one check.
ExtensionSet::Extension& ExtensionSet::ExistingExtension(int number) {
  return const_cast<Extension&>(static_cast<const ExtensionSet*>(this)->ExistingExtension(number));
}

// Inserts a default Extension when the number is new and returns true only in that case. Callers
// rely on this: a new entry gets its type, label and storage set once, while an existing entry has
// its stored kind checked. The descriptor pointer is replaced on every call, new or not.
bool ExtensionSet::FindOrCreate(int number, const FieldDescriptor* descriptor,
                                Extension** result) {
  std::pair<std::map<int, Extension>::iterator, bool> insert_result =
      extensions_.insert(std::make_pair(number, Extension()));
  *result = &insert_result.first->second;
  (*result)->descriptor = descriptor;
  return insert_result.second;
}

// ---------------------------------------------------------------------------
// Typed accessors.

#define WYREFORM_CHECK_KIND(EXTENSION, LABEL, CPPTYPE)                       \
  WYREFORM_CHECK_EQ((EXTENSION).is_repeated ? REPEATED : OPTIONAL, LABEL);   \
  WYREFORM_CHECK_EQ(cpp_type((EXTENSION).type), WireFormatLite::CPPTYPE_##CPPTYPE)

// For each scalar kind this generates five accessors. The getter returns default_value when the
// entry is absent or cleared. The setter fixes type and singular label on first use and checks
// them afterwards. Add allocates the list on first use; its packed flag must then match on every
// later Add. For example, AddInt32(5, TYPE_INT32, true, …) followed by AddInt32(5, TYPE_INT32,
// false, …) fails the packed check.
#define WYREFORM_PRIMITIVE_ACCESSORS(UPPERCASE, LOWERCASE, CAMELCASE)                           \
  LOWERCASE ExtensionSet::Get##CAMELCASE(int number, LOWERCASE default_value) const {           \
    std::map<int, Extension>::const_iterator iter = extensions_.find(number);                   \
    if (iter == extensions_.end() || iter->second.is_cleared) return default_value;             \
    WYREFORM_CHECK_KIND(iter->second, OPTIONAL, UPPERCASE);                                     \
    return iter->second.LOWERCASE##_value;                                                      \
  }                                                                                             \
                                                                                                \
  void ExtensionSet::Set##CAMELCASE(int number, WireFormatLite::FieldType type,                 \
                                    LOWERCASE value, const FieldDescriptor* descriptor) {       \
    Extension* extension;                                                                       \
    if (FindOrCreate(number, descriptor, &extension)) {                                         \
      extension->type = type;                                                                   \
      WYREFORM_CHECK_EQ(cpp_type(extension->type), WireFormatLite::CPPTYPE_##UPPERCASE);        \
      extension->is_repeated = false;                                                           \
    } else {                                                                                    \
      WYREFORM_CHECK_KIND(*extension, OPTIONAL, UPPERCASE);                                     \
    }                                                                                           \
    extension->is_cleared = false;                                                              \
    extension->LOWERCASE##_value = value;                                                       \
  }                                                                                             \
                                                                                                \
  LOWERCASE ExtensionSet::GetRepeated##CAMELCASE(int number, int index) const {                 \
    const Extension& extension = ExistingExtension(number);                                     \
    WYREFORM_CHECK_KIND(extension, REPEATED, UPPERCASE);                                        \
    return extension.repeated_##LOWERCASE##_value->Get(index);                                  \
  }                                                                                             \
                                                                                                \
  void ExtensionSet::SetRepeated##CAMELCASE(int number, int index, LOWERCASE value) {           \
    Extension& extension = ExistingExtension(number);                                           \
    WYREFORM_CHECK_KIND(extension, REPEATED, UPPERCASE);                                        \
    extension.repeated_##LOWERCASE##_value->Set(index, value);                                  \
  }                                                                                             \
                                                                                                \
  void ExtensionSet::Add##CAMELCASE(int number, WireFormatLite::FieldType type, bool packed,    \
                                    LOWERCASE value, const FieldDescriptor* descriptor) {       \
    Extension* extension;                                                                       \
    if (FindOrCreate(number, descriptor, &extension)) {                                         \
      extension->type = type;                                                                   \
      WYREFORM_CHECK_EQ(cpp_type(extension->type), WireFormatLite::CPPTYPE_##UPPERCASE);        \
      extension->is_repeated = true;                                                            \
      extension->is_packed = packed;                                                            \
      extension->repeated_##LOWERCASE##_value = new RepeatedField<LOWERCASE>();                 \
    } else {                                                                                    \
      WYREFORM_CHECK_KIND(*extension, REPEATED, UPPERCASE);                                     \
      WYREFORM_CHECK_EQ(extension->is_packed, packed);                                          \
    }                                                                                           \
    extension->repeated_##LOWERCASE##_value->Add(value);                                        \
  }

// Seven instantiations cover every scalar storage kind except enum, whose accessors are written
// out below because they store plain int.
WYREFORM_PRIMITIVE_ACCESSORS(INT32, int32, Int32)
WYREFORM_PRIMITIVE_ACCESSORS(INT64, int64, Int64)
WYREFORM_PRIMITIVE_ACCESSORS(UINT32, uint32, UInt32)
WYREFORM_PRIMITIVE_ACCESSORS(UINT64, uint64, UInt64)
WYREFORM_PRIMITIVE_ACCESSORS(FLOAT, float, Float)
WYREFORM_PRIMITIVE_ACCESSORS(DOUBLE, double, Double)
WYREFORM_PRIMITIVE_ACCESSORS(BOOL, bool, Bool)

#undef WYREFORM_PRIMITIVE_ACCESSORS

int ExtensionSet::GetEnum(int number, int default_value) const {
  // Enum values are kept as plain int. As with the scalar getters, an absent or cleared entry
  // yields the caller's default.
  std::map<int, Extension>::const_iterator iter = extensions_.find(number);
  if (iter == extensions_.end() || iter->second.is_cleared) return default_value;
  WYREFORM_CHECK_KIND(iter->second, OPTIONAL, ENUM);
  return iter->second.enum_value;
}

void ExtensionSet::SetEnum(int number, WireFormatLite::FieldType type, int value,
                           const FieldDescriptor* descriptor) {
  Extension* extension;
  // The first SetEnum for a number fixes the entry as a singular enum. Later calls only check that
  // kind and overwrite the value.
  if (FindOrCreate(number, descriptor, &extension)) {
    extension->type = type;
    WYREFORM_CHECK_EQ(cpp_type(extension->type), WireFormatLite::CPPTYPE_ENUM);
    extension->is_repeated = false;
  } else {
    WYREFORM_CHECK_KIND(*extension, OPTIONAL, ENUM);
  }
  // Setting clears the cleared mark, so Has and the serializers treat the value as present again.
  extension->is_cleared = false;
  extension->enum_value = value;
}

int ExtensionSet::GetRepeatedEnum(int number, int index) const {
  const Extension& extension = ExistingExtension(number);
  WYREFORM_CHECK_KIND(extension, REPEATED, ENUM);
  return extension.repeated_enum_value->Get(index);
}

void ExtensionSet::SetRepeatedEnum(int number, int index, int value) {
  Extension& extension = ExistingExtension(number);
  WYREFORM_CHECK_KIND(extension, REPEATED, ENUM);
  extension.repeated_enum_value->Set(index, value);
}

void ExtensionSet::AddEnum(int number, WireFormatLite::FieldType type, bool packed, int value,
                           const FieldDescriptor* descriptor) {
  Extension* extension;
  if (FindOrCreate(number, descriptor, &extension)) {
    extension->type = type;
    WYREFORM_CHECK_EQ(cpp_type(extension->type), WireFormatLite::CPPTYPE_ENUM);
    extension->is_repeated = true;
    extension->is_packed = packed;
    // Repeated enums store their values as int in a RepeatedField allocated on the first Add. The
    // list is owned by the entry and deleted in Free.
    extension->repeated_enum_value = new RepeatedField<int>();
  } else {
    WYREFORM_CHECK_KIND(*extension, REPEATED, ENUM);
    WYREFORM_CHECK_EQ(extension->is_packed, packed);
  }
  extension->repeated_enum_value->Add(value);
}

// Returns a reference either into the stored string or to the caller's default, so the reference
// lives only as long as whichever object it refers to.
const string& ExtensionSet::GetString(int number, const string& default_value) const {
  std::map<int, Extension>::const_iterator iter = extensions_.find(number);
  if (iter == extensions_.end() || iter->second.is_cleared) return default_value;
  WYREFORM_CHECK_KIND(iter->second, OPTIONAL, STRING);
  return *iter->second.string_value;
}

string* ExtensionSet::MutableString(int number, WireFormatLite::FieldType type,
                                    const FieldDescriptor* descriptor) {
  Extension* extension;
  if (FindOrCreate(number, descriptor, &extension)) {
    extension->type = type;
    WYREFORM_CHECK_EQ(cpp_type(extension->type), WireFormatLite::CPPTYPE_STRING);
    extension->is_repeated = false;
    // The string is allocated once, when the entry is created. A later MutableString after Clear
    // hands back the same, now emptied, object.
    extension->string_value = new string;
  } else {
    WYREFORM_CHECK_KIND(*extension, OPTIONAL, STRING);
  }
  extension->is_cleared = false;
  // Clearing the cleared mark before returning means the caller's writes through the pointer count
  // as a set value.
  return extension->string_value;
}

const string& ExtensionSet::GetRepeatedString(int number, int index) const {
  const Extension& extension = ExistingExtension(number);
  WYREFORM_CHECK_KIND(extension, REPEATED, STRING);
  return extension.repeated_string_value->Get(index);
}

string* ExtensionSet::MutableRepeatedString(int number, int index) {
  Extension& extension = ExistingExtension(number);
  WYREFORM_CHECK_KIND(extension, REPEATED, STRING);
  return extension.repeated_string_value->Mutable(index);
}

string* ExtensionSet::AddString(int number, WireFormatLite::FieldType type,
                                const FieldDescriptor* descriptor) {
  Extension* extension;
  if (FindOrCreate(number, descriptor, &extension)) {
    extension->type = type;
    WYREFORM_CHECK_EQ(cpp_type(extension->type), WireFormatLite::CPPTYPE_STRING);
    extension->is_repeated = true;
    // String lists are always stored unpacked, whatever the call site asks.
    extension->is_packed = false;
    extension->repeated_string_value = new RepeatedPtrField<string>();
  } else {
    WYREFORM_CHECK_KIND(*extension, REPEATED, STRING);
  }
  // Returns the new element so that the caller, for example the parser, can fill it in place.
  return extension->repeated_string_value->Add();
}

// Unlike the scalar getters, this does not test is_cleared: a cleared singular message still
// returns its stored object, which Clear has emptied.
const MessageLite& ExtensionSet::GetMessage(int number, const MessageLite& default_value) const {
  std::map<int, Extension>::const_iterator iter = extensions_.find(number);
  if (iter == extensions_.end()) return default_value;
  WYREFORM_CHECK_KIND(iter->second, OPTIONAL, MESSAGE);
  return *iter->second.message_value;
}

MessageLite* ExtensionSet::MutableMessage(int number, WireFormatLite::FieldType type,
                                          const MessageLite& prototype,
                                          const FieldDescriptor* descriptor) {
  Extension* extension;
  if (FindOrCreate(number, descriptor, &extension)) {
    extension->type = type;
    WYREFORM_CHECK_EQ(cpp_type(extension->type), WireFormatLite::CPPTYPE_MESSAGE);
    extension->is_repeated = false;
    // New on the prototype builds an object of the prototype's concrete type. The entry owns it
    // until Free deletes it.
    extension->message_value = prototype.New();
  } else {
    WYREFORM_CHECK_KIND(*extension, OPTIONAL, MESSAGE);
  }
  extension->is_cleared = false;
  return extension->message_value;
}

const MessageLite& ExtensionSet::GetRepeatedMessage(int number, int index) const {
  const Extension& extension = ExistingExtension(number);
  WYREFORM_CHECK_KIND(extension, REPEATED, MESSAGE);
  return extension.repeated_message_value->Get(index);
}

MessageLite* ExtensionSet::MutableRepeatedMessage(int number, int index) {
  Extension& extension = ExistingExtension(number);
  WYREFORM_CHECK_KIND(extension, REPEATED, MESSAGE);
  return extension.repeated_message_value->Mutable(index);
}

MessageLite* ExtensionSet::AddMessage(int number, WireFormatLite::FieldType type,
                                      const MessageLite& prototype,
                                      const FieldDescriptor* descriptor) {
  Extension* extension;
  if (FindOrCreate(number, descriptor, &extension)) {
    extension->type = type;
    WYREFORM_CHECK_EQ(cpp_type(extension->type), WireFormatLite::CPPTYPE_MESSAGE);
    extension->is_repeated = true;
    // The list holds base-class pointers, so it cannot build elements itself; new elements come
    // from the prototype below.
    extension->repeated_message_value = new RepeatedPtrField<MessageLite>();
  } else {
    WYREFORM_CHECK_KIND(*extension, REPEATED, MESSAGE);
  }
  // AddFromCleared may hand back an element the list already holds. Only when it gives NULL is a
  // fresh object made from the prototype and handed to the list, which then owns it.
  RepeatedPtrFieldBase* base = extension->repeated_message_value->base();
  MessageLite* result = base->AddFromCleared<GenericTypeHandler<MessageLite> >();
  if (result == NULL) {
    result = prototype.New();
    base->AddAllocated<GenericTypeHandler<MessageLite> >(result);
  }
  return result;
}

#undef WYREFORM_CHECK_KIND

// Dispatches on the storage kind because each kind lives in a differently typed list. A singular
// entry fails the repeated check first.
void ExtensionSet::RemoveLast(int number) {
  Extension* extension = &ExistingExtension(number);
  WYREFORM_CHECK(extension->is_repeated);
  switch (cpp_type(extension->type)) {
    case WireFormatLite::CPPTYPE_INT32:
      extension->repeated_int32_value->RemoveLast();
      break;
    case WireFormatLite::CPPTYPE_INT64:
      extension->repeated_int64_value->RemoveLast();
      break;
    case WireFormatLite::CPPTYPE_UINT32:
      extension->repeated_uint32_value->RemoveLast();
      break;
    case WireFormatLite::CPPTYPE_UINT64:
      extension->repeated_uint64_value->RemoveLast();
      break;
    case WireFormatLite::CPPTYPE_FLOAT:
      extension->repeated_float_value->RemoveLast();
      break;
    case WireFormatLite::CPPTYPE_DOUBLE:
      extension->repeated_double_value->RemoveLast();
      break;
    case WireFormatLite::CPPTYPE_BOOL:
      extension->repeated_bool_value->RemoveLast();
      break;
    case WireFormatLite::CPPTYPE_ENUM:
      extension->repeated_enum_value->RemoveLast();
      break;
    case WireFormatLite::CPPTYPE_STRING:
      extension->repeated_string_value->RemoveLast();
      break;
    case WireFormatLite::CPPTYPE_MESSAGE:
      extension->repeated_message_value->RemoveLast();
      break;
  }
}

// Uses the same dispatch as RemoveLast. The indexes are passed straight to the typed list, which
// handles its own bounds.
void ExtensionSet::SwapElements(int number, int index1, int index2) {
  Extension* extension = &ExistingExtension(number);
  WYREFORM_CHECK(extension->is_repeated);
  switch (cpp_type(extension->type)) {
    case WireFormatLite::CPPTYPE_INT32:
      extension->repeated_int32_value->SwapElements(index1, index2);
      break;
    case WireFormatLite::CPPTYPE_INT64:
      extension->repeated_int64_value->SwapElements(index1, index2);
      break;
    case WireFormatLite::CPPTYPE_UINT32:
      extension->repeated_uint32_value->SwapElements(index1, index2);
      break;
    case WireFormatLite::CPPTYPE_UINT64:
      extension->repeated_uint64_value->SwapElements(index1, index2);
      break;
    case WireFormatLite::CPPTYPE_FLOAT:
      extension->repeated_float_value->SwapElements(index1, index2);
      break;
    case WireFormatLite::CPPTYPE_DOUBLE:
      extension->repeated_double_value->SwapElements(index1, index2);
      break;
    case WireFormatLite::CPPTYPE_BOOL:
      extension->repeated_bool_value->SwapElements(index1, index2);
      break;
    case WireFormatLite::CPPTYPE_ENUM:
      extension->repeated_enum_value->SwapElements(index1, index2);
      break;
    case WireFormatLite::CPPTYPE_STRING:
      extension->repeated_string_value->SwapElements(index1, index2);
      break;
    case WireFormatLite::CPPTYPE_MESSAGE:
      extension->repeated_message_value->SwapElements(index1, index2);
      break;
  }
}

// ---------------------------------------------------------------------------
// Whole set.

void ExtensionSet::Clear() {
  // Keeps every map entry and its storage: lists are emptied, and singular entries are emptied and
  // marked cleared. Afterwards Has returns false and ExtensionSize returns 0, while later Mutable
  // and Add calls reuse the storage.
  for (std::map<int, Extension>::iterator iter = extensions_.begin(); iter != extensions_.end();
       ++iter) {
    iter->second.Clear();
  }
}

// Repeated entries from other are appended. Singular scalars and strings overwrite, and singular
// messages are merged recursively. A cleared singular entry in other is skipped, so merging never
// clears a value here.
void ExtensionSet::MergeFrom(const ExtensionSet& other) {
  for (std::map<int, Extension>::const_iterator iter = other.extensions_.begin();
       iter != other.extensions_.end(); ++iter) {
    const Extension& other_extension = iter->second;

    if (other_extension.is_repeated) {
      Extension* extension;
      // A new repeated entry copies type and packing from the source. An existing one must already
      // have exactly the same field type, not just the same storage kind.
      bool is_new = FindOrCreate(iter->first, other_extension.descriptor, &extension);
      if (is_new) {
        extension->type = other_extension.type;
        extension->is_packed = other_extension.is_packed;
        extension->is_repeated = true;
      } else {
        WYREFORM_CHECK_EQ(extension->type, other_extension.type);
        WYREFORM_CHECK(extension->is_repeated);
      }

      switch (cpp_type(other_extension.type)) {
#define WYREFORM_HANDLE_TYPE(UPPERCASE, LOWERCASE, REPEATED_TYPE)                         \
  case WireFormatLite::CPPTYPE_##UPPERCASE:                                               \
    if (is_new) extension->repeated_##LOWERCASE##_value = new REPEATED_TYPE;              \
    extension->repeated_##LOWERCASE##_value->MergeFrom(                                   \
        *other_extension.repeated_##LOWERCASE##_value);                                   \
    break;

        WYREFORM_HANDLE_TYPE(INT32, int32, RepeatedField<int32>);
        WYREFORM_HANDLE_TYPE(INT64, int64, RepeatedField<int64>);
        WYREFORM_HANDLE_TYPE(UINT32, uint32, RepeatedField<uint32>);
        WYREFORM_HANDLE_TYPE(UINT64, uint64, RepeatedField<uint64>);
        WYREFORM_HANDLE_TYPE(FLOAT, float, RepeatedField<float>);
        WYREFORM_HANDLE_TYPE(DOUBLE, double, RepeatedField<double>);
        WYREFORM_HANDLE_TYPE(BOOL, bool, RepeatedField<bool>);
        WYREFORM_HANDLE_TYPE(ENUM, enum, RepeatedField<int>);
        WYREFORM_HANDLE_TYPE(STRING, string, RepeatedPtrField<string>);
#undef WYREFORM_HANDLE_TYPE

        case WireFormatLite::CPPTYPE_MESSAGE:
          if (is_new) extension->repeated_message_value = new RepeatedPtrField<MessageLite>();
          // Elements are made from the source elements: a list of
          // MessageLite cannot construct one on its own.
          for (int i = 0; i < other_extension.repeated_message_value->size(); i++) {
            const MessageLite& other_message = other_extension.repeated_message_value->Get(i);
            RepeatedPtrFieldBase* base = extension->repeated_message_value->base();
            // As in AddMessage, an element the list still holds is reused when AddFromCleared
            // offers one.
            MessageLite* target = base->AddFromCleared<GenericTypeHandler<MessageLite> >();
            if (target == NULL) {
              target = other_message.New();
              base->AddAllocated<GenericTypeHandler<MessageLite> >(target);
            }
            // Each source element is merged into a fresh or reused target, so the target list
            // grows by exactly the source's size.
            target->CheckTypeAndMergeFrom(other_message);
          }
          break;
      }
    } else if (!other_extension.is_cleared) {
      // Singular values go through the public setters, which create the entry or check its kind
      // exactly as a direct caller would.
      switch (cpp_type(other_extension.type)) {
#define WYREFORM_HANDLE_TYPE(UPPERCASE, LOWERCASE, CAMELCASE)                            \
  case WireFormatLite::CPPTYPE_##UPPERCASE:                                              \
    Set##CAMELCASE(iter->first, real_type(other_extension.type),                         \
                   other_extension.LOWERCASE##_value, other_extension.descriptor);       \
    break;

        WYREFORM_HANDLE_TYPE(INT32, int32, Int32);
        WYREFORM_HANDLE_TYPE(INT64, int64, Int64);
        WYREFORM_HANDLE_TYPE(UINT32, uint32, UInt32);
        WYREFORM_HANDLE_TYPE(UINT64, uint64, UInt64);
        WYREFORM_HANDLE_TYPE(FLOAT, float, Float);
        WYREFORM_HANDLE_TYPE(DOUBLE, double, Double);
        WYREFORM_HANDLE_TYPE(BOOL, bool, Bool);
        WYREFORM_HANDLE_TYPE(ENUM, enum, Enum);
#undef WYREFORM_HANDLE_TYPE
        case WireFormatLite::CPPTYPE_STRING:
          SetString(iter->first, real_type(other_extension.type), *other_extension.string_value,
                    other_extension.descriptor);
          break;
        case WireFormatLite::CPPTYPE_MESSAGE:
          // The source message serves as the prototype only when the entry is new. An existing
          // message keeps its own fields and has the source's fields merged on top.
          MutableMessage(iter->first, real_type(other_extension.type),
                         *other_extension.message_value, other_extension.descriptor)
              ->CheckTypeAndMergeFrom(*other_extension.message_value);
          break;
      }
    }
  }
}

// Exchanges the maps wholesale, so each entry's heap storage changes owner along with it and
// nothing is copied.
void ExtensionSet::Swap(ExtensionSet* x) { extensions_.swap(x->extensions_); }

// Only message-kind entries can be uninitialized. Scalars are skipped, and so are cleared singular
// messages. One uninitialized element anywhere makes the whole set report false.
bool ExtensionSet::IsInitialized() const {
  for (std::map<int, Extension>::const_iterator iter = extensions_.begin();
       iter != extensions_.end(); ++iter) {
    const Extension& extension = iter->second;
    if (cpp_type(extension.type) != WireFormatLite::CPPTYPE_MESSAGE) continue;
    if (extension.is_repeated) {
      for (int i = 0; i < extension.repeated_message_value->size(); i++) {
        if (!extension.repeated_message_value->Get(i).IsInitialized()) return false;
      }
    } else if (!extension.is_cleared) {
      if (!extension.message_value->IsInitialized()) return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Parsing.

bool ExtensionSet::ParseField(uint32 tag, io::CodedInputStream* input,
                              ExtensionFinder* extension_finder, FieldSkipper* field_skipper) {
  int number = WireFormatLite::GetTagFieldNumber(tag);
  WireFormatLite::WireType wire_type = WireFormatLite::GetTagWireType(tag);

  ExtensionInfo extension;
  bool is_unknown;
  // A tag counts as unknown when no extension is found, or when its wire type does not fit. A
  // packed extension accepts only a length-delimited tag; any other extension needs the wire type
  // of its field type. Unknown tags go to the skipper, whose result becomes this call's result.
  if (!extension_finder->Find(number, &extension)) {
    is_unknown = true;
  } else if (extension.is_packed) {
    is_unknown = wire_type != WireFormatLite::WIRETYPE_LENGTH_DELIMITED;
  } else {
    WireFormatLite::WireType expected_wire_type =
        WireFormatLite::WireTypeForFieldType(real_type(extension.type));
    is_unknown = wire_type != expected_wire_type;
  }
  if (is_unknown) return field_skipper->SkipField(input, tag);

  if (extension.is_packed) {
    uint32 size;
    // For a packed field the payload starts with its byte length as a varint.
    if (!input->ReadVarint32(&size)) return false;
    // A length that is negative as a signed number would set no limit.
    if (size > static_cast<uint32>(kint32max)) return false;
    const int start = input->CurrentPosition();
    // The limit confines the element reads to the payload. Each loop below reads until
    // BytesUntilLimit reaches 0, and the first Add creates the list with packed set to true.
    io::CodedInputStream::Limit limit = input->PushLimit(static_cast<int>(size));

    // The signed and fixed variants decode differently, but they share storage with the plain
    // kinds; for example, SINT64 values are added through AddInt64.
    switch (extension.type) {
#define WYREFORM_HANDLE_TYPE(UPPERCASE, CPP_CAMELCASE, CPP_LOWERCASE)                       \
  case WireFormatLite::TYPE_##UPPERCASE:                                                    \
    while (input->BytesUntilLimit() > 0) {                                                  \
      CPP_LOWERCASE value;                                                                  \
      if (!WireFormatLite::ReadPrimitive<CPP_LOWERCASE, WireFormatLite::TYPE_##UPPERCASE>(  \
              input, &value)) {                                                             \
        return false;                                                                       \
      }                                                                                     \
      Add##CPP_CAMELCASE(number, WireFormatLite::TYPE_##UPPERCASE, true, value,             \
                         extension.descriptor);                                             \
    }                                                                                       \
    break

      WYREFORM_HANDLE_TYPE(INT32, Int32, int32);
      WYREFORM_HANDLE_TYPE(INT64, Int64, int64);
      WYREFORM_HANDLE_TYPE(UINT32, UInt32, uint32);
      WYREFORM_HANDLE_TYPE(UINT64, UInt64, uint64);
      WYREFORM_HANDLE_TYPE(SINT32, Int32, int32);
      WYREFORM_HANDLE_TYPE(SINT64, Int64, int64);
      WYREFORM_HANDLE_TYPE(FIXED32, UInt32, uint32);
      WYREFORM_HANDLE_TYPE(FIXED64, UInt64, uint64);
      WYREFORM_HANDLE_TYPE(SFIXED32, Int32, int32);
      WYREFORM_HANDLE_TYPE(SFIXED64, Int64, int64);
      WYREFORM_HANDLE_TYPE(FLOAT, Float, float);
      WYREFORM_HANDLE_TYPE(DOUBLE, Double, double);
      WYREFORM_HANDLE_TYPE(BOOL, Bool, bool);
#undef WYREFORM_HANDLE_TYPE

      case WireFormatLite::TYPE_ENUM:
        while (input->BytesUntilLimit() > 0) {
          int value;
          if (!WireFormatLite::ReadPrimitive<int, WireFormatLite::TYPE_ENUM>(input, &value)) {
            return false;
          }
          // Enum extensions always have a validity pair, set by RegisterEnumExtension. Values that
          // fail the check are never stored.
          if (extension.enum_validity_check.func(extension.enum_validity_check.arg, value)) {
            AddEnum(number, WireFormatLite::TYPE_ENUM, true, value, extension.descriptor);
          } else {
            // Like an unpacked unknown value: the skipper decides.
            field_skipper->SkipUnknownEnum(number, value);
          }
        }
        break;

      case WireFormatLite::TYPE_STRING:
      case WireFormatLite::TYPE_BYTES:
      case WireFormatLite::TYPE_GROUP:
      case WireFormatLite::TYPE_MESSAGE:
        // Registration never marks these kinds packed in a valid schema, so reaching here is
        // fatal.
        WYREFORM_LOG(FATAL) << "Non-primitive types can't be packed.";
        break;
    }

    if (!WireFormatLite::ReachedDeclaredEnd(input, start, size)) return false;
    // Restores the enclosing limit, so that later reads see the rest of the message.
    input->PopLimit(limit);
  } else {
    // Without packing, a repeated extension appends each occurrence. A singular one goes through
    // Set, so when a value arrives twice the last one wins.
    switch (extension.type) {
#define WYREFORM_HANDLE_TYPE(UPPERCASE, CPP_CAMELCASE, CPP_LOWERCASE)                       \
  case WireFormatLite::TYPE_##UPPERCASE: {                                                  \
    CPP_LOWERCASE value;                                                                    \
    if (!WireFormatLite::ReadPrimitive<CPP_LOWERCASE, WireFormatLite::TYPE_##UPPERCASE>(    \
            input, &value)) {                                                               \
      return false;                                                                         \
    }                                                                                       \
    if (extension.is_repeated) {                                                            \
      Add##CPP_CAMELCASE(number, WireFormatLite::TYPE_##UPPERCASE, false, value,            \
                         extension.descriptor);                                             \
    } else {                                                                                \
      Set##CPP_CAMELCASE(number, WireFormatLite::TYPE_##UPPERCASE, value,                   \
                         extension.descriptor);                                             \
    }                                                                                       \
  } break

      WYREFORM_HANDLE_TYPE(INT32, Int32, int32);
      WYREFORM_HANDLE_TYPE(INT64, Int64, int64);
      WYREFORM_HANDLE_TYPE(UINT32, UInt32, uint32);
      WYREFORM_HANDLE_TYPE(UINT64, UInt64, uint64);
      WYREFORM_HANDLE_TYPE(SINT32, Int32, int32);
      WYREFORM_HANDLE_TYPE(SINT64, Int64, int64);
      WYREFORM_HANDLE_TYPE(FIXED32, UInt32, uint32);
      WYREFORM_HANDLE_TYPE(FIXED64, UInt64, uint64);
      WYREFORM_HANDLE_TYPE(SFIXED32, Int32, int32);
      WYREFORM_HANDLE_TYPE(SFIXED64, Int64, int64);
      WYREFORM_HANDLE_TYPE(FLOAT, Float, float);
      WYREFORM_HANDLE_TYPE(DOUBLE, Double, double);
      WYREFORM_HANDLE_TYPE(BOOL, Bool, bool);
#undef WYREFORM_HANDLE_TYPE

      case WireFormatLite::TYPE_ENUM: {
        int value;
        if (!WireFormatLite::ReadPrimitive<int, WireFormatLite::TYPE_ENUM>(input, &value)) {
          return false;
        }
        // The validity check runs before storage is touched, so an invalid value creates no entry
        // at all.
        if (!extension.enum_validity_check.func(extension.enum_validity_check.arg, value)) {
          field_skipper->SkipUnknownEnum(number, value);
        } else if (extension.is_repeated) {
          AddEnum(number, WireFormatLite::TYPE_ENUM, false, value, extension.descriptor);
        } else {
          SetEnum(number, WireFormatLite::TYPE_ENUM, value, extension.descriptor);
        }
        break;
      }

      case WireFormatLite::TYPE_STRING: {
        // Storage is created first, and the reader then fills the string in place; a repeated
        // string gets a new element for each occurrence.
        string* value = extension.is_repeated
                            ? AddString(number, WireFormatLite::TYPE_STRING, extension.descriptor)
                            : MutableString(number, WireFormatLite::TYPE_STRING,
                                            extension.descriptor);
        if (!WireFormatLite::ReadString(input, value)) return false;
        break;
      }

      case WireFormatLite::TYPE_BYTES: {
        string* value = extension.is_repeated
                            ? AddString(number, WireFormatLite::TYPE_BYTES, extension.descriptor)
                            : MutableString(number, WireFormatLite::TYPE_BYTES,
                                            extension.descriptor);
        if (!WireFormatLite::ReadBytes(input, value)) return false;
        break;
      }

      case WireFormatLite::TYPE_GROUP: {
        // The instance comes from the registered prototype. ReadGroup is given the field number so
        // that it can recognise the group's end.
        MessageLite* value =
            extension.is_repeated
                ? AddMessage(number, WireFormatLite::TYPE_GROUP, *extension.message_prototype,
                             extension.descriptor)
                : MutableMessage(number, WireFormatLite::TYPE_GROUP,
                                 *extension.message_prototype, extension.descriptor);
        if (!WireFormatLite::ReadGroup(number, input, value)) return false;
        break;
      }

      case WireFormatLite::TYPE_MESSAGE: {
        MessageLite* value =
            extension.is_repeated
                ? AddMessage(number, WireFormatLite::TYPE_MESSAGE, *extension.message_prototype,
                             extension.descriptor)
                : MutableMessage(number, WireFormatLite::TYPE_MESSAGE,
                                 *extension.message_prototype, extension.descriptor);
        // Unlike a group, a message carries its own length, which ReadMessage uses to bound the
        // nested parse.
        if (!WireFormatLite::ReadMessage(input, value)) return false;
        break;
      }
    }
  }

  return true;
}

// Convenience overload that looks numbers up in the global registry and uses a default skipper.
bool ExtensionSet::ParseField(uint32 tag, io::CodedInputStream* input,
                              const MessageLite* containing_type) {
  FieldSkipper skipper;
  GeneratedExtensionFinder finder(containing_type);
  return ParseField(tag, input, &finder, &skipper);
}

// Reads tags until a zero tag ends the input. Item start tags go to ParseMessageSetItem; any other
// tag is parsed as an ordinary extension field.
bool ExtensionSet::ParseMessageSet(io::CodedInputStream* input, ExtensionFinder* extension_finder,
                                   FieldSkipper* field_skipper) {
  while (true) {
    uint32 tag = input->ReadTag();
    switch (tag) {
      case 0:
        return true;
      case WireFormatLite::kMessageSetItemStartTag:
        if (!ParseMessageSetItem(input, extension_finder, field_skipper)) return false;
        break;
      default:
        if (!ParseField(tag, input, extension_finder, field_skipper)) return false;
        break;
    }
  }
}

bool ExtensionSet::ParseMessageSet(io::CodedInputStream* input,
                                   const MessageLite* containing_type) {
  FieldSkipper skipper;
  GeneratedExtensionFinder finder(containing_type);
  return ParseMessageSet(input, &finder, &skipper);
}

bool ExtensionSet::ParseMessageSetItem(io::CodedInputStream* input,
                                       ExtensionFinder* extension_finder,
                                       FieldSkipper* field_skipper) {
  // The message may come before its type id: keep it, re-encoded as
  // length and bytes, until the type id is known.
  uint32 fake_tag = 0;
  // Holds a buffered message as a varint length followed by its bytes, which is exactly the
  // payload of a length-delimited field. It can therefore be replayed through ParseField under the
  // fake tag.
  string message_data;

  while (true) {
    uint32 tag = input->ReadTag();
    // Input that ends before the item's end tag fails the parse.
    if (tag == 0) return false;

    switch (tag) {
      case WireFormatLite::kMessageSetTypeIdTag: {
        uint32 type_id;
        if (!input->ReadVarint32(&type_id)) return false;
        // The fake tag makes the type id act as a field number with length-delimited wire type, so
        // ParseField handles the item as a normal message extension of that number.
        fake_tag = WireFormatLite::MakeTag(static_cast<int>(type_id),
                                           WireFormatLite::WIRETYPE_LENGTH_DELIMITED);
        // A message that came before the type id is parsed now from its buffered copy, and the
        // buffer is emptied.
        if (!message_data.empty()) {
          io::CodedInputStream sub_input(reinterpret_cast<const uint8*>(message_data.data()),
                                         static_cast<int>(message_data.size()));
          if (!ParseField(fake_tag, &sub_input, extension_finder, field_skipper)) return false;
          message_data.clear();
        }
        break;
      }

      case WireFormatLite::kMessageSetMessageTag: {
        // The type id is still unknown, so the message is copied aside with its length re-encoded
        // in front of it.
        if (fake_tag == 0) {
          uint32 length;
          if (!input->ReadVarint32(&length)) return false;
          if (length > static_cast<uint32>(kint32max)) return false;
          string temp;
          if (!input->ReadString(&temp, static_cast<int>(length))) return false;
          // Five bytes hold any 32-bit varint. A length of 300, for example, encodes in two bytes,
          // so message_data grows by 2 + 300 bytes.
          uint8 length_bytes[5];
          uint8* end = io::CodedOutputStream::WriteVarint32ToArray(length, length_bytes);
          message_data.append(reinterpret_cast<const char*>(length_bytes), end - length_bytes);
          message_data.append(temp);
        } else {
          // Once the type id is known, the message is parsed straight from the stream without
          // buffering.
          if (!ParseField(fake_tag, input, extension_finder, field_skipper)) return false;
        }
        break;
      }

      case WireFormatLite::kMessageSetItemEndTag:
        return true;

      default:
        // Unrecognised tags inside an item are handed to the skipper, which decides whether
        // parsing goes on.
        if (!field_skipper->SkipField(input, tag)) return false;
        break;
    }
  }
}

// ---------------------------------------------------------------------------
// Writing and sizes.

void ExtensionSet::SerializeWithCachedSizes(int start_field_number, int end_field_number,
                                            io::CodedOutputStream* output) const {
  // Writes entries whose numbers lie in [start, end) in ascending order, because the map is
  // sorted. For example, start 100 and end 200 write numbers 100 to 199. A caller can therefore
  // emit one extension range at a time.
  std::map<int, Extension>::const_iterator iter;
  for (iter = extensions_.lower_bound(start_field_number);
       iter != extensions_.end() && iter->first < end_field_number; ++iter) {
    iter->second.SerializeFieldWithCachedSizes(iter->first, output);
  }
}

void ExtensionSet::SerializeMessageSetWithCachedSizes(io::CodedOutputStream* output) const {
  for (std::map<int, Extension>::const_iterator iter = extensions_.begin();
       iter != extensions_.end(); ++iter) {
    iter->second.SerializeMessageSetItemWithCachedSizes(iter->first, output);
  }
}

// Besides summing, this refreshes every packed entry's cached_size, which the serializers read, so
// it must run before serialization.
int ExtensionSet::ByteSize() const {
  int total_size = 0;
  for (std::map<int, Extension>::const_iterator iter = extensions_.begin();
       iter != extensions_.end(); ++iter) {
    total_size += iter->second.ByteSize(iter->first);
  }
  return total_size;
}

// The message-set counterpart of ByteSize; it refreshes the same cached sizes for entries sized as
// ordinary fields.
int ExtensionSet::MessageSetByteSize() const {
  int total_size = 0;
  for (std::map<int, Extension>::const_iterator iter = extensions_.begin();
       iter != extensions_.end(); ++iter) {
    total_size += iter->second.MessageSetItemByteSize(iter->first);
  }
  return total_size;
}

void ExtensionSet::Extension::SerializeFieldWithCachedSizes(int number,
                                                            io::CodedOutputStream* output) const {
  if (is_repeated) {
    if (is_packed) {
      // An empty packed list writes neither tag nor length, which matches ByteSize counting no
      // header when the payload is 0.
      if (cached_size == 0) return;
      WireFormatLite::WriteTag(number, WireFormatLite::WIRETYPE_LENGTH_DELIMITED, output);
      // The length written is the payload size that the last ByteSize call stored.
      output->WriteVarint32(static_cast<uint32>(cached_size));

      switch (real_type(type)) {
#define WYREFORM_HANDLE_TYPE(UPPERCASE, CAMELCASE, LOWERCASE)                     \
  case WireFormatLite::TYPE_##UPPERCASE:                                          \
    for (int i = 0; i < repeated_##LOWERCASE##_value->size(); i++) {              \
      WireFormatLite::Write##CAMELCASE##NoTag(repeated_##LOWERCASE##_value->Get(i), output); \
    }                                                                             \
    break

        WYREFORM_HANDLE_TYPE(INT32, Int32, int32);
        WYREFORM_HANDLE_TYPE(INT64, Int64, int64);
        WYREFORM_HANDLE_TYPE(UINT32, UInt32, uint32);
        WYREFORM_HANDLE_TYPE(UINT64, UInt64, uint64);
        WYREFORM_HANDLE_TYPE(SINT32, SInt32, int32);
        WYREFORM_HANDLE_TYPE(SINT64, SInt64, int64);
        WYREFORM_HANDLE_TYPE(FIXED32, Fixed32, uint32);
        WYREFORM_HANDLE_TYPE(FIXED64, Fixed64, uint64);
        WYREFORM_HANDLE_TYPE(SFIXED32, SFixed32, int32);
        WYREFORM_HANDLE_TYPE(SFIXED64, SFixed64, int64);
        WYREFORM_HANDLE_TYPE(FLOAT, Float, float);
        WYREFORM_HANDLE_TYPE(DOUBLE, Double, double);
        WYREFORM_HANDLE_TYPE(BOOL, Bool, bool);
        WYREFORM_HANDLE_TYPE(ENUM, Enum, enum);
#undef WYREFORM_HANDLE_TYPE

        case WireFormatLite::TYPE_STRING:
        case WireFormatLite::TYPE_BYTES:
        case WireFormatLite::TYPE_GROUP:
        case WireFormatLite::TYPE_MESSAGE:
          WYREFORM_LOG(FATAL) << "Non-primitive types can't be packed.";
          break;
      }
    } else {
      // Unpacked lists repeat the tag before every element, including string, group and message
      // elements.
      switch (real_type(type)) {
#define WYREFORM_HANDLE_TYPE(UPPERCASE, CAMELCASE, LOWERCASE)                          \
  case WireFormatLite::TYPE_##UPPERCASE:                                               \
    for (int i = 0; i < repeated_##LOWERCASE##_value->size(); i++) {                   \
      WireFormatLite::Write##CAMELCASE(number, repeated_##LOWERCASE##_value->Get(i), output); \
    }                                                                                  \
    break

        WYREFORM_HANDLE_TYPE(INT32, Int32, int32);
        WYREFORM_HANDLE_TYPE(INT64, Int64, int64);
        WYREFORM_HANDLE_TYPE(UINT32, UInt32, uint32);
        WYREFORM_HANDLE_TYPE(UINT64, UInt64, uint64);
        WYREFORM_HANDLE_TYPE(SINT32, SInt32, int32);
        WYREFORM_HANDLE_TYPE(SINT64, SInt64, int64);
        WYREFORM_HANDLE_TYPE(FIXED32, Fixed32, uint32);
        WYREFORM_HANDLE_TYPE(FIXED64, Fixed64, uint64);
        WYREFORM_HANDLE_TYPE(SFIXED32, SFixed32, int32);
        WYREFORM_HANDLE_TYPE(SFIXED64, SFixed64, int64);
        WYREFORM_HANDLE_TYPE(FLOAT, Float, float);
        WYREFORM_HANDLE_TYPE(DOUBLE, Double, double);
        WYREFORM_HANDLE_TYPE(BOOL, Bool, bool);
        WYREFORM_HANDLE_TYPE(ENUM, Enum, enum);
        WYREFORM_HANDLE_TYPE(STRING, String, string);
        WYREFORM_HANDLE_TYPE(BYTES, Bytes, string);
        WYREFORM_HANDLE_TYPE(GROUP, Group, message);
        WYREFORM_HANDLE_TYPE(MESSAGE, Message, message);
#undef WYREFORM_HANDLE_TYPE
      }
    }
  } else if (!is_cleared) {
    // A singular entry is written only when it is not cleared, as exactly one tagged value.
    switch (real_type(type)) {
#define WYREFORM_HANDLE_TYPE(UPPERCASE, CAMELCASE, VALUE)                 \
  case WireFormatLite::TYPE_##UPPERCASE:                                  \
    WireFormatLite::Write##CAMELCASE(number, VALUE, output);              \
    break

      WYREFORM_HANDLE_TYPE(INT32, Int32, int32_value);
      WYREFORM_HANDLE_TYPE(INT64, Int64, int64_value);
      WYREFORM_HANDLE_TYPE(UINT32, UInt32, uint32_value);
      WYREFORM_HANDLE_TYPE(UINT64, UInt64, uint64_value);
      WYREFORM_HANDLE_TYPE(SINT32, SInt32, int32_value);
      WYREFORM_HANDLE_TYPE(SINT64, SInt64, int64_value);
      WYREFORM_HANDLE_TYPE(FIXED32, Fixed32, uint32_value);
      WYREFORM_HANDLE_TYPE(FIXED64, Fixed64, uint64_value);
      WYREFORM_HANDLE_TYPE(SFIXED32, SFixed32, int32_value);
      WYREFORM_HANDLE_TYPE(SFIXED64, SFixed64, int64_value);
      WYREFORM_HANDLE_TYPE(FLOAT, Float, float_value);
      WYREFORM_HANDLE_TYPE(DOUBLE, Double, double_value);
      WYREFORM_HANDLE_TYPE(BOOL, Bool, bool_value);
      WYREFORM_HANDLE_TYPE(ENUM, Enum, enum_value);
      WYREFORM_HANDLE_TYPE(STRING, String, *string_value);
      WYREFORM_HANDLE_TYPE(BYTES, Bytes, *string_value);
      WYREFORM_HANDLE_TYPE(GROUP, Group, *message_value);
      WYREFORM_HANDLE_TYPE(MESSAGE, Message, *message_value);
#undef WYREFORM_HANDLE_TYPE
    }
  }
}

int ExtensionSet::Extension::ByteSize(int number) const {
  int result = 0;

  if (is_repeated) {
    if (is_packed) {
      switch (real_type(type)) {
// Varint kinds are sized element by element, because their width depends on each value.
#define WYREFORM_HANDLE_TYPE(UPPERCASE, CAMELCASE, LOWERCASE)                        \
  case WireFormatLite::TYPE_##UPPERCASE:                                             \
    for (int i = 0; i < repeated_##LOWERCASE##_value->size(); i++) {                 \
      result += WireFormatLite::CAMELCASE##Size(repeated_##LOWERCASE##_value->Get(i)); \
    }                                                                                \
    break

        WYREFORM_HANDLE_TYPE(INT32, Int32, int32);
        WYREFORM_HANDLE_TYPE(INT64, Int64, int64);
        WYREFORM_HANDLE_TYPE(UINT32, UInt32, uint32);
        WYREFORM_HANDLE_TYPE(UINT64, UInt64, uint64);
        WYREFORM_HANDLE_TYPE(SINT32, SInt32, int32);
        WYREFORM_HANDLE_TYPE(SINT64, SInt64, int64);
        WYREFORM_HANDLE_TYPE(ENUM, Enum, enum);
#undef WYREFORM_HANDLE_TYPE

// Fixed-width kinds multiply a constant per-element size by the element count.
#define WYREFORM_HANDLE_TYPE(UPPERCASE, CAMELCASE, LOWERCASE)                          \
  case WireFormatLite::TYPE_##UPPERCASE:                                               \
    result += WireFormatLite::k##CAMELCASE##Size * repeated_##LOWERCASE##_value->size(); \
    break

        WYREFORM_HANDLE_TYPE(FIXED32, Fixed32, uint32);
        WYREFORM_HANDLE_TYPE(FIXED64, Fixed64, uint64);
        WYREFORM_HANDLE_TYPE(SFIXED32, SFixed32, int32);
        WYREFORM_HANDLE_TYPE(SFIXED64, SFixed64, int64);
        WYREFORM_HANDLE_TYPE(FLOAT, Float, float);
        WYREFORM_HANDLE_TYPE(DOUBLE, Double, double);
        WYREFORM_HANDLE_TYPE(BOOL, Bool, bool);
#undef WYREFORM_HANDLE_TYPE

        case WireFormatLite::TYPE_STRING:
        case WireFormatLite::TYPE_BYTES:
        case WireFormatLite::TYPE_GROUP:
        case WireFormatLite::TYPE_MESSAGE:
          WYREFORM_LOG(FATAL) << "Non-primitive types can't be packed.";
          break;
      }

      // cached_size records the payload alone, without header, because that is the length the
      // serializer writes. The length varint and the tag are added only for a non-empty payload;
      // for example, a 4-byte payload adds 1 byte of length plus the tag's size.
      cached_size = result;
      if (result > 0) {
        result += io::CodedOutputStream::VarintSize32(static_cast<uint32>(result));
        result += io::CodedOutputStream::VarintSize32(WireFormatLite::MakeTag(
            number, WireFormatLite::WIRETYPE_LENGTH_DELIMITED));
      }
    } else {
      // For an unpacked list the tag size is computed once and charged for every element.
      int tag_size = WireFormatLite::TagSize(number, real_type(type));

      switch (real_type(type)) {
#define WYREFORM_HANDLE_TYPE(UPPERCASE, CAMELCASE, LOWERCASE)                                \
  case WireFormatLite::TYPE_##UPPERCASE:                                                     \
    result += tag_size * repeated_##LOWERCASE##_value->size();                               \
    for (int i = 0; i < repeated_##LOWERCASE##_value->size(); i++) {                         \
      result += WireFormatLite::CAMELCASE##Size(repeated_##LOWERCASE##_value->Get(i));       \
    }                                                                                        \
    break

        WYREFORM_HANDLE_TYPE(INT32, Int32, int32);
        WYREFORM_HANDLE_TYPE(INT64, Int64, int64);
        WYREFORM_HANDLE_TYPE(UINT32, UInt32, uint32);
        WYREFORM_HANDLE_TYPE(UINT64, UInt64, uint64);
        WYREFORM_HANDLE_TYPE(SINT32, SInt32, int32);
        WYREFORM_HANDLE_TYPE(SINT64, SInt64, int64);
        WYREFORM_HANDLE_TYPE(STRING, String, string);
        WYREFORM_HANDLE_TYPE(BYTES, Bytes, string);
        WYREFORM_HANDLE_TYPE(ENUM, Enum, enum);
        WYREFORM_HANDLE_TYPE(GROUP, Group, message);
        WYREFORM_HANDLE_TYPE(MESSAGE, Message, message);
#undef WYREFORM_HANDLE_TYPE

#define WYREFORM_HANDLE_TYPE(UPPERCASE, CAMELCASE, LOWERCASE)                          \
  case WireFormatLite::TYPE_##UPPERCASE:                                               \
    result += (tag_size + WireFormatLite::k##CAMELCASE##Size) *                        \
              repeated_##LOWERCASE##_value->size();                                    \
    break

        WYREFORM_HANDLE_TYPE(FIXED32, Fixed32, uint32);
        WYREFORM_HANDLE_TYPE(FIXED64, Fixed64, uint64);
        WYREFORM_HANDLE_TYPE(SFIXED32, SFixed32, int32);
        WYREFORM_HANDLE_TYPE(SFIXED64, SFixed64, int64);
        WYREFORM_HANDLE_TYPE(FLOAT, Float, float);
        WYREFORM_HANDLE_TYPE(DOUBLE, Double, double);
        WYREFORM_HANDLE_TYPE(BOOL, Bool, bool);
#undef WYREFORM_HANDLE_TYPE
      }
    }
  } else if (!is_cleared) {
    // A singular value costs one tag plus the size of the value itself.
    result += WireFormatLite::TagSize(number, real_type(type));
    switch (real_type(type)) {
#define WYREFORM_HANDLE_TYPE(UPPERCASE, CAMELCASE, LOWERCASE)       \
  case WireFormatLite::TYPE_##UPPERCASE:                            \
    result += WireFormatLite::CAMELCASE##Size(LOWERCASE);           \
    break

      WYREFORM_HANDLE_TYPE(INT32, Int32, int32_value);
      WYREFORM_HANDLE_TYPE(INT64, Int64, int64_value);
      WYREFORM_HANDLE_TYPE(UINT32, UInt32, uint32_value);
      WYREFORM_HANDLE_TYPE(UINT64, UInt64, uint64_value);
      WYREFORM_HANDLE_TYPE(SINT32, SInt32, int32_value);
      WYREFORM_HANDLE_TYPE(SINT64, SInt64, int64_value);
      WYREFORM_HANDLE_TYPE(STRING, String, *string_value);
      WYREFORM_HANDLE_TYPE(BYTES, Bytes, *string_value);
      WYREFORM_HANDLE_TYPE(ENUM, Enum, enum_value);
      WYREFORM_HANDLE_TYPE(GROUP, Group, *message_value);
      WYREFORM_HANDLE_TYPE(MESSAGE, Message, *message_value);
#undef WYREFORM_HANDLE_TYPE

#define WYREFORM_HANDLE_TYPE(UPPERCASE, CAMELCASE)  \
  case WireFormatLite::TYPE_##UPPERCASE:            \
    result += WireFormatLite::k##CAMELCASE##Size;   \
    break

      WYREFORM_HANDLE_TYPE(FIXED32, Fixed32);
      WYREFORM_HANDLE_TYPE(FIXED64, Fixed64);
      WYREFORM_HANDLE_TYPE(SFIXED32, SFixed32);
      WYREFORM_HANDLE_TYPE(SFIXED64, SFixed64);
      WYREFORM_HANDLE_TYPE(FLOAT, Float);
      WYREFORM_HANDLE_TYPE(DOUBLE, Double);
      WYREFORM_HANDLE_TYPE(BOOL, Bool);
#undef WYREFORM_HANDLE_TYPE
    }
  }

  return result;
}

void ExtensionSet::Extension::SerializeMessageSetItemWithCachedSizes(
    int number, io::CodedOutputStream* output) const {
  // Only singular message entries get the item framing. Every other entry is written as an
  // ordinary field, even inside a message set.
  if (type != WireFormatLite::TYPE_MESSAGE || is_repeated) {
    SerializeFieldWithCachedSizes(number, output);
    return;
  }
  if (is_cleared) return;
  // The item consists of a start tag, the extension number as the type id field, the message as a
  // length-delimited field, and the end tag.
  output->WriteTag(WireFormatLite::kMessageSetItemStartTag);
  WireFormatLite::WriteUInt32(WireFormatLite::kMessageSetTypeIdNumber, static_cast<uint32>(number),
                              output);
  WireFormatLite::WriteMessageMaybeToArray(WireFormatLite::kMessageSetMessageNumber,
                                           *message_value, output);
  output->WriteTag(WireFormatLite::kMessageSetItemEndTag);
}

int ExtensionSet::Extension::MessageSetItemByteSize(int number) const {
  if (type != WireFormatLite::TYPE_MESSAGE || is_repeated) return ByteSize(number);
  if (is_cleared) return 0;
  // Mirrors the writer: the item tags, then the type id varint, the message length varint and the
  // message bytes. For example, number 1000 takes a 2-byte varint, and a 10-byte message adds 1 +
  // 10.
  int our_size = WireFormatLite::kMessageSetItemTagsSize;
  our_size += io::CodedOutputStream::VarintSize32(static_cast<uint32>(number));
  int message_size = message_value->ByteSize();
  our_size += io::CodedOutputStream::VarintSize32(static_cast<uint32>(message_size));
  our_size += message_size;
  return our_size;
}

int ExtensionSet::Extension::GetSize() const {
  // Only repeated entries have a size; asking a singular entry fails the check.
  WYREFORM_CHECK(is_repeated);
  switch (cpp_type(type)) {
#define WYREFORM_HANDLE_TYPE(UPPERCASE, LOWERCASE) \
  case WireFormatLite::CPPTYPE_##UPPERCASE:        \
    return repeated_##LOWERCASE##_value->size()

    WYREFORM_HANDLE_TYPE(INT32, int32);
    WYREFORM_HANDLE_TYPE(INT64, int64);
    WYREFORM_HANDLE_TYPE(UINT32, uint32);
    WYREFORM_HANDLE_TYPE(UINT64, uint64);
    WYREFORM_HANDLE_TYPE(FLOAT, float);
    WYREFORM_HANDLE_TYPE(DOUBLE, double);
    WYREFORM_HANDLE_TYPE(BOOL, bool);
    WYREFORM_HANDLE_TYPE(ENUM, enum);
    WYREFORM_HANDLE_TYPE(STRING, string);
    WYREFORM_HANDLE_TYPE(MESSAGE, message);
#undef WYREFORM_HANDLE_TYPE
  }
  // Reached only when the stored type maps to a kind missing from the switch above.
  WYREFORM_LOG(FATAL) << "Can't get here.";
  return 0;
}

void ExtensionSet::Extension::Clear() {
  // Repeated lists are emptied but kept, and their label is unchanged.
  if (is_repeated) {
    switch (cpp_type(type)) {
#define WYREFORM_HANDLE_TYPE(UPPERCASE, LOWERCASE) \
  case WireFormatLite::CPPTYPE_##UPPERCASE:        \
    repeated_##LOWERCASE##_value->Clear();         \
    break

      WYREFORM_HANDLE_TYPE(INT32, int32);
      WYREFORM_HANDLE_TYPE(INT64, int64);
      WYREFORM_HANDLE_TYPE(UINT32, uint32);
      WYREFORM_HANDLE_TYPE(UINT64, uint64);
      WYREFORM_HANDLE_TYPE(FLOAT, float);
      WYREFORM_HANDLE_TYPE(DOUBLE, double);
      WYREFORM_HANDLE_TYPE(BOOL, bool);
      WYREFORM_HANDLE_TYPE(ENUM, enum);
      WYREFORM_HANDLE_TYPE(STRING, string);
      WYREFORM_HANDLE_TYPE(MESSAGE, message);
#undef WYREFORM_HANDLE_TYPE
    }
  } else if (!is_cleared) {
    // Strings and messages are emptied so that a reused entry starts blank. Scalars keep their
    // bits, hidden by is_cleared.
    switch (cpp_type(type)) {
      case WireFormatLite::CPPTYPE_STRING:
        string_value->clear();
        break;
      case WireFormatLite::CPPTYPE_MESSAGE:
        message_value->Clear();
        break;
      default:
        // Scalars need no clearing: is_cleared hides them.
        break;
    }
    // Getters then return defaults, and Has, ByteSize and the serializers skip the entry.
    is_cleared = true;
  }
}

// Called by the destructor. It deletes whichever storage the entry's kind owns; a cleared singular
// string or message is still deleted because is_cleared is not consulted.
void ExtensionSet::Extension::Free() {
  if (is_repeated) {
    switch (cpp_type(type)) {
#define WYREFORM_HANDLE_TYPE(UPPERCASE, LOWERCASE) \
  case WireFormatLite::CPPTYPE_##UPPERCASE:        \
    delete repeated_##LOWERCASE##_value;           \
    break

      WYREFORM_HANDLE_TYPE(INT32, int32);
      WYREFORM_HANDLE_TYPE(INT64, int64);
      WYREFORM_HANDLE_TYPE(UINT32, uint32);
      WYREFORM_HANDLE_TYPE(UINT64, uint64);
      WYREFORM_HANDLE_TYPE(FLOAT, float);
      WYREFORM_HANDLE_TYPE(DOUBLE, double);
      WYREFORM_HANDLE_TYPE(BOOL, bool);
      WYREFORM_HANDLE_TYPE(ENUM, enum);
      WYREFORM_HANDLE_TYPE(STRING, string);
      WYREFORM_HANDLE_TYPE(MESSAGE, message);
#undef WYREFORM_HANDLE_TYPE
    }
  } else {
    switch (cpp_type(type)) {
      case WireFormatLite::CPPTYPE_STRING:
        delete string_value;
        break;
      case WireFormatLite::CPPTYPE_MESSAGE:
        delete message_value;
        break;
      default:
        break;
    }
  }
}

}  // namespace internal
}  // namespace wyreform
}  // namespace korvane
