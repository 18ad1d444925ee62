/*
 * Builds the schema object model and answers lookups in it. A pool turns file descriptions into
 * linked descriptor records for messages, fields, enums, services and methods, and finds them by
 * name, number or extendee. DescriptorBuilder::BuildFile handles each file in a fixed order: it
 * marks the pool tables, builds every element and registers its names, cross-links type
 * references, interprets custom options, validates, and then either rolls the tables back to the
 * mark or commits them. Lookups try the pool's own tables first, then the chain of underlay pools,
 * then a fallback database, whose files are built on demand while the pool's mutex is held.
 * Per-file tables key names and numbers by parent pointer, and the pool-wide tables own every
 * allocation, so a failed build is undone by truncating four vectors.
 */
#include "korvane/wyreform/descriptor.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <new>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "korvane/wyreform/descriptor.pb.h"
#include "korvane/wyreform/descriptor_database.h"
#include "korvane/wyreform/io/coded_stream.h"
#include "korvane/wyreform/io/zero_copy_stream_impl_lite.h"
#include "korvane/wyreform/message.h"
#include "korvane/wyreform/stubs/common.h"
#include "korvane/wyreform/stubs/once.h"
#include "korvane/wyreform/stubs/strutil.h"
#include "korvane/wyreform/stubs/substitute.h"
#include "korvane/wyreform/unknown_field_set.h"
#include "korvane/wyreform/wire_format.h"

namespace korvane {
namespace wyreform {

// Indexed by FieldDescriptor::Type, with slot 0 standing for no type. Several wire types share one
// C++ type: int32, sint32 and sfixed32 all give CPPTYPE_INT32, and string and bytes both give
// CPPTYPE_STRING. Code that checks kinds of values therefore switches on the C++ type, while the
// encoders at the end of this file switch on the declared type.
const FieldDescriptor::CppType FieldDescriptor::kTypeToCppTypeMap[MAX_TYPE + 1] = {
    static_cast<CppType>(0),  // invalid
    CPPTYPE_DOUBLE,           // TYPE_DOUBLE
    CPPTYPE_FLOAT,            // TYPE_FLOAT
    CPPTYPE_INT64,            // TYPE_INT64
    CPPTYPE_UINT64,           // TYPE_UINT64
    CPPTYPE_INT32,            // TYPE_INT32
    CPPTYPE_UINT64,           // TYPE_FIXED64
    CPPTYPE_UINT32,           // TYPE_FIXED32
    CPPTYPE_BOOL,             // TYPE_BOOL
    CPPTYPE_STRING,           // TYPE_STRING
    CPPTYPE_MESSAGE,          // TYPE_GROUP
    CPPTYPE_MESSAGE,          // TYPE_MESSAGE
    CPPTYPE_STRING,           // TYPE_BYTES
    CPPTYPE_UINT32,           // TYPE_UINT32
    CPPTYPE_ENUM,             // TYPE_ENUM
    CPPTYPE_INT32,            // TYPE_SFIXED32
    CPPTYPE_INT64,            // TYPE_SFIXED64
    CPPTYPE_INT32,            // TYPE_SINT32
    CPPTYPE_INT64,            // TYPE_SINT64
};

// The type names as written in schema text, in the order of the Type values; slot 0 marks no type,
// so the table has MAX_TYPE + 1 entries.
const char* const FieldDescriptor::kTypeToName[MAX_TYPE + 1] = {
    "ERROR",  "double", "float", "int64",  "uint64",   "int32",    "fixed64",
    "fixed32", "bool",  "string", "group", "message",  "bytes",    "uint32",
    "enum",   "sfixed32", "sfixed64", "sint32", "sint64",
};

// Names of the C++ types, indexed by CppType; slot 0 is no type.
const char* const FieldDescriptor::kCppTypeToName[MAX_CPPTYPE + 1] = {
    "ERROR", "int32", "int64", "uint32", "uint64", "double",
    "float", "bool",  "enum",  "string", "message",
};

// Label names indexed by Label, so optional, required and repeated are 1, 2 and 3.
const char* const FieldDescriptor::kLabelToName[MAX_LABEL + 1] = {
    "ERROR",
    "optional",
    "required",
    "repeated",
};

namespace {

// The default of string fields without an explicit one, and the package of
// placeholder files. Built on first use so that it exists whatever the order
// of static initialisation.
const std::string& EmptyString() {
  // Allocated once and never freed, so the reference stays valid through static destruction. Every
  // string field without a default, every file without a package and every placeholder file points
  // at this one object.
  static const std::string* empty = new std::string;
  return *empty;
}

// Text hash of the lookup tables: h = 5 * h + c over the bytes taken as
// signed, in unsigned 64-bit arithmetic.
uint64_t HashText(const char* text) {
  // For "ab": h starts at 0, becomes 97 after 'a' and 5 * 97 + 98 = 583 after 'b'. A byte at or
  // above 0x80 adds a negative value, which wraps in the unsigned arithmetic. Because each byte is
  // taken as signed char explicitly, the same text gives the same hash whatever the signedness of
  // plain char on the platform.
  uint64_t h = 0;
  for (; *text != '\0'; ++text) {
    h = 5 * h + static_cast<uint64_t>(static_cast<int64_t>(static_cast<signed char>(*text)));
  }
  return h;
}

// Lets the const char* keyed maps be probed with a raw pointer or with a std::string. Both paths
// hash the same characters, so a key stored as a pool-owned pointer is found from a caller's
// temporary string.
struct TextHash {
  size_t operator()(const char* text) const { return HashText(text); }
  size_t operator()(const std::string& text) const { return HashText(text.c_str()); }
};

// Compares keys by text, not by address. Two different pointers to equal names are the same key,
// and that is what lets a lookup with a temporary string find a pool-owned key.
struct TextEqual {
  bool operator()(const char* a, const char* b) const { return std::strcmp(a, b) == 0; }
};

// A parent element (message, enum, service or file) paired with a child name or a child number.
// One map keyed this way serves every parent of a file.
typedef std::pair<const void*, const char*> PointerTextPair;
typedef std::pair<const void*, int> PointerIntPair;

// Mixes the parent address with the name hash, so the same name under two parents usually lands in
// different buckets; equality still checks both halves.
struct PointerTextHash {
  size_t operator()(const PointerTextPair& p) const {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p.first)) * 65535 +
           HashText(p.second);
  }
};

// Equal only when the parent pointer is the same and the names match as text.
struct PointerTextEqual {
  bool operator()(const PointerTextPair& a, const PointerTextPair& b) const {
    return a.first == b.first && std::strcmp(a.second, b.second) == 0;
  }
};

// The number is sign-extended before it is added to the scaled parent address.
struct PointerIntHash {
  size_t operator()(const PointerIntPair& p) const {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p.first)) * 65535 +
           static_cast<uint64_t>(static_cast<int64_t>(p.second));
  }
};

// ASCII-only: bytes outside A to Z are copied unchanged, so "FooBar_1" becomes "foobar_1".
std::string ToLowercase(const std::string& name) {
  std::string result = name;
  for (char& c : result) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return result;
}

// Drops each underscore and upper-cases the letter after it, then lower-cases a leading capital.
// "foo_bar_baz" gives "fooBarBaz"; "_foo" gives "Foo" and then "foo"; "Foo" gives "foo". A run of
// underscores sets the flag only once, so "foo__bar" gives "fooBar", and a trailing underscore
// leaves nothing, so "foo_" gives "foo".
std::string ToCamelCase(const std::string& name) {
  bool capitalize_next = false;
  std::string result;
  result.reserve(name.size());
  for (char c : name) {
    if (c == '_') {
      capitalize_next = true;
    } else if (capitalize_next) {
      result.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
      capitalize_next = false;
    } else {
      result.push_back(c);
    }
  }
  if (!result.empty() && result[0] >= 'A' && result[0] <= 'Z') {
    result[0] = static_cast<char>(result[0] - 'A' + 'a');
  }
  return result;
}

}  // namespace

// What a dotted name stands for in a pool.
struct Symbol {
  // A tagged pointer: type says which union member is live, and every reader must check it before
  // using that member. NULL_SYMBOL is what every failed lookup returns.
  enum Type { NULL_SYMBOL, MESSAGE, FIELD, ENUM, ENUM_VALUE, SERVICE, METHOD, PACKAGE };
  Type type;
  union {
    const void* pointer;
    const Descriptor* descriptor;
    const FieldDescriptor* field_descriptor;
    const EnumDescriptor* enum_descriptor;
    const EnumValueDescriptor* enum_value_descriptor;
    const ServiceDescriptor* service_descriptor;
    const MethodDescriptor* method_descriptor;
    const FileDescriptor* package_file_descriptor;
  };

  // The null symbol, with a null pointer in the union.
  Symbol() : type(NULL_SYMBOL), pointer(nullptr) {}
  explicit Symbol(const Descriptor* value) : type(MESSAGE), descriptor(value) {}
  explicit Symbol(const FieldDescriptor* value) : type(FIELD), field_descriptor(value) {}
  explicit Symbol(const EnumDescriptor* value) : type(ENUM), enum_descriptor(value) {}
  explicit Symbol(const EnumValueDescriptor* value)
      : type(ENUM_VALUE), enum_value_descriptor(value) {}
  explicit Symbol(const ServiceDescriptor* value) : type(SERVICE), service_descriptor(value) {}
  explicit Symbol(const MethodDescriptor* value) : type(METHOD), method_descriptor(value) {}
  // A package symbol points at the first file that declared the package. Other files of the same
  // package do not replace it, because AddPackage keeps the existing entry.
  static Symbol Package(const FileDescriptor* file) {
    Symbol result;
    result.type = PACKAGE;
    result.package_file_descriptor = file;
    return result;
  }

  bool IsNull() const { return type == NULL_SYMBOL; }
  // Only messages and enums can be a field's type; LOOKUP_TYPES passes over anything else.
  bool IsType() const { return type == MESSAGE || type == ENUM; }
  // The kinds that can hold named children, so LookupSymbolNoPlaceholder may continue a compound
  // name such as "Outer.Inner" through them.
  bool IsAggregate() const {
    return type == MESSAGE || type == PACKAGE || type == ENUM || type == SERVICE;
  }

  // The file that defines the symbol. FindSymbol uses it to check imports and AddSymbol uses it to
  // word duplicate errors. For a package it is the first file that declared that package.
  const FileDescriptor* GetFile() const {
    switch (type) {
      case NULL_SYMBOL:
        return nullptr;
      case MESSAGE:
        return descriptor->file();
      case FIELD:
        return field_descriptor->file();
      case ENUM:
        return enum_descriptor->file();
      case ENUM_VALUE:
        return enum_value_descriptor->type()->file();
      case SERVICE:
        return service_descriptor->file();
      case METHOD:
        return method_descriptor->service()->file();
      case PACKAGE:
        return package_file_descriptor;
    }
    // Not reached for any listed type; it keeps every path returning a value.
    return nullptr;
  }
};

namespace {
// Returned by value from every failed lookup in this file.
const Symbol kNullSymbol;
}  // namespace

// ===========================================================================
// Per-file lookup tables, keyed by (parent, name) or (parent, number) so that
// one set of maps serves every message, enum and service of the file.

class FileDescriptorTables {
 public:
  FileDescriptorTables() {}
  ~FileDescriptorTables() {}

  // Shared by placeholder files, which hold nothing.
  static const FileDescriptorTables& Empty() {
    // Never freed. Placeholder files point their tables at it, so every nested lookup on a
    // placeholder finds nothing.
    static const FileDescriptorTables* empty = new FileDescriptorTables;
    return *empty;
  }

  // The name is only probed with, so it need not outlive the call, unlike the names handed to the
  // Add functions.
  Symbol FindNestedSymbol(const void* parent, const std::string& name) const {
    auto it = symbols_by_parent_.find(PointerTextPair(parent, name.c_str()));
    return it == symbols_by_parent_.end() ? kNullSymbol : it->second;
  }
  // A symbol of any other type reads as not found. Asking for a message under a name that belongs
  // to a field gives the null symbol.
  Symbol FindNestedSymbolOfType(const void* parent, const std::string& name,
                                Symbol::Type type) const {
    Symbol result = FindNestedSymbol(parent, name);
    return result.type == type ? result : kNullSymbol;
  }
  // Keyed by the containing type. For an extension that is the extended message, so within this
  // file's tables a message's extensions share one number space with its fields.
  const FieldDescriptor* FindFieldByNumber(const Descriptor* parent, int number) const {
    auto it = fields_by_number_.find(PointerIntPair(parent, number));
    return it == fields_by_number_.end() ? nullptr : it->second;
  }
  // The parent is the message, extension scope or file in which AddFieldByStylizedNames filed the
  // field.
  const FieldDescriptor* FindFieldByLowercaseName(const void* parent,
                                                  const std::string& name) const {
    auto it = fields_by_lowercase_name_.find(PointerTextPair(parent, name.c_str()));
    return it == fields_by_lowercase_name_.end() ? nullptr : it->second;
  }
  const FieldDescriptor* FindFieldByCamelcaseName(const void* parent,
                                                  const std::string& name) const {
    auto it = fields_by_camelcase_name_.find(PointerTextPair(parent, name.c_str()));
    return it == fields_by_camelcase_name_.end() ? nullptr : it->second;
  }
  // When several values share a number, this gives the first one added, since AddEnumValueByNumber
  // never replaces an entry.
  const EnumValueDescriptor* FindEnumValueByNumber(const EnumDescriptor* parent,
                                                   int number) const {
    auto it = enum_values_by_number_.find(PointerIntPair(parent, number));
    return it == enum_values_by_number_.end() ? nullptr : it->second;
  }

  // The name must be a pool-owned string: its text is the key.
  bool AddAliasUnderParent(const void* parent, const std::string& name, Symbol symbol) {
    // Returns false when the parent already has a child of that name, and the map keeps the first
    // one. The key points at the name's characters, so the name must be pool-owned.
    return symbols_by_parent_.emplace(PointerTextPair(parent, name.c_str()), symbol).second;
  }
  // Returns false for a second field with the same number under the same containing type;
  // CrossLinkField turns that into the duplicate-number error.
  bool AddFieldByNumber(const FieldDescriptor* field) {
    return fields_by_number_.emplace(PointerIntPair(field->containing_type(), field->number()),
                                     field)
        .second;
  }
  // A duplicate number returns false and keeps the first value; BuildEnumValue ignores that
  // result, so aliases are allowed.
  bool AddEnumValueByNumber(const EnumValueDescriptor* value) {
    return enum_values_by_number_.emplace(PointerIntPair(value->type(), value->number()), value)
        .second;
  }
  // An extension is filed under its declaring scope, not under its extendee, so
  // FindExtensionByLowercaseName on a message or a file finds the extensions declared there.
  // emplace keeps the first field of a given stylized name and silently drops later ones.
  void AddFieldByStylizedNames(const FieldDescriptor* field) {
    const void* parent;
    if (field->is_extension()) {
      parent = field->extension_scope() != nullptr
                   ? static_cast<const void*>(field->extension_scope())
                   : static_cast<const void*>(field->file());
    } else {
      parent = field->containing_type();
    }
    fields_by_lowercase_name_.emplace(
        PointerTextPair(parent, field->lowercase_name().c_str()), field);
    fields_by_camelcase_name_.emplace(
        PointerTextPair(parent, field->camelcase_name().c_str()), field);
  }

 private:
  // Every named child of every parent in this file, including the aliases of enum values under
  // their enum.
  std::unordered_map<PointerTextPair, Symbol, PointerTextHash, PointerTextEqual>
      symbols_by_parent_;
  std::unordered_map<PointerTextPair, const FieldDescriptor*, PointerTextHash, PointerTextEqual>
      fields_by_lowercase_name_;
  std::unordered_map<PointerTextPair, const FieldDescriptor*, PointerTextHash, PointerTextEqual>
      fields_by_camelcase_name_;
  // Fields by containing type and number, extensions filed by their extendee included.
  std::unordered_map<PointerIntPair, const FieldDescriptor*, PointerIntHash> fields_by_number_;
  std::unordered_map<PointerIntPair, const EnumValueDescriptor*, PointerIntHash>
      enum_values_by_number_;
};

// ===========================================================================
// Pool-wide tables. Everything a build allocates is owned here in four
// vectors, so that a failed build is undone by truncating them back to the
// last checkpoint.

class DescriptorPool::Tables {
 public:
  Tables() {}
  // Frees everything the pool ever built. Descriptors hold raw pointers into all of these objects,
  // so nothing from the pool may be used once the tables are gone.
  ~Tables() {
    for (Message* message : messages_) delete message;
    for (void* block : allocations_) ::operator delete(block);
    for (std::string* text : strings_) delete text;
    for (FileDescriptorTables* tables : file_tables_) delete tables;
  }

  // Files being loaded from the fallback database, innermost last.
  std::vector<std::string> pending_files_;
  // Files the fallback database could not supply or that failed to build. Later requests for them
  // fail at once instead of asking the database and building again.
  std::unordered_set<std::string, TextHash> known_bad_files_;
  // Extendees whose extension numbers FindAllExtensions has already pulled from the fallback
  // database, so the database is asked only once per extendee.
  std::unordered_set<const Descriptor*> extensions_loaded_from_db_;

  Symbol FindByNameHelper(const DescriptorPool* pool, const std::string& name) const;

  // Exact full name without a leading dot, in this pool's own tables only: no underlay and no
  // database.
  Symbol FindSymbol(const std::string& key) const {
    auto it = symbols_by_name_.find(key.c_str());
    return it == symbols_by_name_.end() ? kNullSymbol : it->second;
  }
  const FileDescriptor* FindFile(const std::string& key) const {
    auto it = files_by_name_.find(key.c_str());
    return it == files_by_name_.end() ? nullptr : it->second;
  }
  // One pool-wide entry per extendee and number.
  const FieldDescriptor* FindExtension(const Descriptor* extendee, int number) const {
    auto it = extensions_.find(ExtensionKey(extendee, number));
    return it == extensions_.end() ? nullptr : it->second;
  }
  void FindAllExtensions(const Descriptor* extendee,
                         std::vector<const FieldDescriptor*>* out) const {
    // The map orders keys by extendee and then by number, and valid field numbers are positive.
    // Starting at (extendee, 0) therefore walks that extendee's extensions in ascending number and
    // stops at the next extendee. Results are appended to out.
    for (auto it = extensions_.lower_bound(ExtensionKey(extendee, 0));
         it != extensions_.end() && it->first.first == extendee; ++it) {
      out->push_back(it->second);
    }
  }

  // The full name must be a pool-owned string.
  bool AddSymbol(const std::string& full_name, Symbol symbol) {
    // The map keeps a pointer to the string's characters as its key, so the string must live as
    // long as the entry. A new key is also noted for Rollback; a duplicate returns false and notes
    // nothing.
    if (!symbols_by_name_.emplace(full_name.c_str(), symbol).second) return false;
    symbols_after_checkpoint_.push_back(full_name.c_str());
    return true;
  }
  // Keyed by the file's pool-owned name; a second file of the same name is refused.
  bool AddFile(const FileDescriptor* file) {
    if (!files_by_name_.emplace(file->name().c_str(), file).second) return false;
    files_after_checkpoint_.push_back(file->name().c_str());
    return true;
  }
  // The key is the extendee and the number; a second extension with the same pair is refused and
  // nothing is noted.
  bool AddExtension(const FieldDescriptor* field) {
    ExtensionKey key(field->containing_type(), field->number());
    if (!extensions_.emplace(key, field).second) return false;
    extensions_after_checkpoint_.push_back(key);
    return true;
  }

  // A pool-owned copy. The pointer stays valid until the pool is destroyed or a Rollback removes
  // the strings made after the last checkpoint.
  const std::string* AllocateString(const std::string& value) {
    strings_.push_back(new std::string(value));
    return strings_.back();
  }
  // Each file gets its own tables, owned here and freed with a rollback of that file.
  FileDescriptorTables* AllocateFileTables() {
    file_tables_.push_back(new FileDescriptorTables);
    return file_tables_.back();
  }
  // A zero size gives null and records nothing, so an element with no children of a kind has a
  // null array and a count of 0.
  void* AllocateBytes(size_t size) {
    if (size == 0) return nullptr;
    allocations_.push_back(::operator new(size));
    return allocations_.back();
  }
  // Descriptor records are plain data; they start zeroed so that a record a
  // failed element left half-built never holds stray pointers.
  template <typename Type>
  Type* AllocateArray(int count) {
    // Counts of zero or less give null; a positive count gets the whole array zeroed.
    if (count <= 0) return nullptr;
    void* block = AllocateBytes(sizeof(Type) * static_cast<size_t>(count));
    std::memset(block, 0, sizeof(Type) * static_cast<size_t>(count));
    return static_cast<Type*>(block);
  }
  template <typename Type>
  Type* AllocateMessage() {
    // Options messages are the only class objects made here, so they are deleted rather than just
    // freed at rollback and destruction.
    Type* result = new Type;
    messages_.push_back(result);
    return result;
  }

  // Marks the current end of each ownership vector and forgets the keys added so far, which
  // commits them: a later Rollback undoes only what follows this call.
  void Checkpoint() {
    strings_before_checkpoint_ = strings_.size();
    messages_before_checkpoint_ = messages_.size();
    file_tables_before_checkpoint_ = file_tables_.size();
    allocations_before_checkpoint_ = allocations_.size();
    symbols_after_checkpoint_.clear();
    files_after_checkpoint_.clear();
    extensions_after_checkpoint_.clear();
  }

  // Map keys point at strings owned by strings_, and erasing a key hashes and compares its text.
  // The keys are therefore erased while those strings still exist; only then are the strings and
  // other objects made since the checkpoint freed and the vectors cut back to the marks.
  void Rollback() {
    for (const char* key : symbols_after_checkpoint_) symbols_by_name_.erase(key);
    for (const char* key : files_after_checkpoint_) files_by_name_.erase(key);
    for (const ExtensionKey& key : extensions_after_checkpoint_) extensions_.erase(key);
    symbols_after_checkpoint_.clear();
    files_after_checkpoint_.clear();
    extensions_after_checkpoint_.clear();

    for (size_t i = strings_before_checkpoint_; i < strings_.size(); ++i) delete strings_[i];
    for (size_t i = messages_before_checkpoint_; i < messages_.size(); ++i) delete messages_[i];
    for (size_t i = file_tables_before_checkpoint_; i < file_tables_.size(); ++i) {
      delete file_tables_[i];
    }
    for (size_t i = allocations_before_checkpoint_; i < allocations_.size(); ++i) {
      ::operator delete(allocations_[i]);
    }
    strings_.resize(strings_before_checkpoint_);
    messages_.resize(messages_before_checkpoint_);
    file_tables_.resize(file_tables_before_checkpoint_);
    allocations_.resize(allocations_before_checkpoint_);
  }

 private:
  // An ordered key, so FindAllExtensions can walk one extendee's numbers as a single contiguous
  // run.
  typedef std::pair<const Descriptor*, int> ExtensionKey;

  // Owned objects in creation order; the checkpoint marks are indices into these four vectors.
  std::vector<std::string*> strings_;
  std::vector<Message*> messages_;
  std::vector<FileDescriptorTables*> file_tables_;
  std::vector<void*> allocations_;

  // Keys are pointers to pool-owned full names, compared by text.
  std::unordered_map<const char*, Symbol, TextHash, TextEqual> symbols_by_name_;
  std::unordered_map<const char*, const FileDescriptor*, TextHash, TextEqual> files_by_name_;
  std::map<ExtensionKey, const FieldDescriptor*> extensions_;

  // Sizes of the four ownership vectors at the last Checkpoint.
  size_t strings_before_checkpoint_ = 0;
  size_t messages_before_checkpoint_ = 0;
  size_t file_tables_before_checkpoint_ = 0;
  size_t allocations_before_checkpoint_ = 0;
  // Keys added since the last Checkpoint, so Rollback can erase exactly those from the maps.
  std::vector<const char*> symbols_after_checkpoint_;
  std::vector<const char*> files_after_checkpoint_;
  std::vector<ExtensionKey> extensions_after_checkpoint_;
};

// Looks in the own tables first, then in the underlay through the recursive call, which takes the
// underlay's own mutex, then in the fallback database. After a successful database build the name
// is looked up again in the own tables, where that build put it.
Symbol DescriptorPool::Tables::FindByNameHelper(const DescriptorPool* pool,
                                                const std::string& name) const {
  MutexLockMaybe lock(pool->mutex_);
  Symbol result = FindSymbol(name);
  if (result.IsNull() && pool->underlay_ != nullptr) {
    result = pool->underlay_->tables_->FindByNameHelper(pool->underlay_, name);
  }
  if (result.IsNull() && pool->TryFindSymbolInFallbackDatabase(name)) {
    result = FindSymbol(name);
  }
  return result;
}

// ===========================================================================
// The descriptor builder.

class DescriptorBuilder {
 public:
  // Each pool build function creates a fresh builder, so had_errors_ and the option queue start
  // empty for every file.
  DescriptorBuilder(const DescriptorPool* pool, DescriptorPool::Tables* tables,
                    DescriptorPool::ErrorCollector* error_collector);
  ~DescriptorBuilder();

  DescriptorBuilder(const DescriptorBuilder&) = delete;
  DescriptorBuilder& operator=(const DescriptorBuilder&) = delete;

  // Returns the built file, the already present identical file, or null after reporting errors and
  // rolling back.
  const FileDescriptor* BuildFile(const FileDescriptorProto& proto);

 private:
  friend class OptionInterpreter;

  // What NewPlaceholder makes for an unknown name when the pool allows unknown types; an
  // extendable message accepts any valid field number as an extension.
  enum PlaceholderType {
    PLACEHOLDER_MESSAGE,
    PLACEHOLDER_ENUM,
    PLACEHOLDER_EXTENDABLE_MESSAGE
  };
  // With LOOKUP_TYPES a lookup passes over non-type symbols found for a simple name and keeps
  // searching outer scopes.
  enum ResolveMode { LOOKUP_ALL, LOOKUP_TYPES };

  // An options message waiting for interpretation: the pool-owned copy the descriptor points at,
  // the proto's original with its uninterpreted entries, the scope from which extension names in
  // them are resolved, and the name that errors report.
  struct OptionsToInterpret {
    OptionsToInterpret(const std::string& scope, const std::string& element,
                       const Message* original, Message* copy)
        : name_scope(scope), element_name(element), original_options(original),
          options(copy) {}
    std::string name_scope;
    std::string element_name;
    const Message* original_options;
    Message* options;
  };

  void AddError(const std::string& element_name, const Message& descriptor,
                DescriptorPool::ErrorCollector::ErrorLocation location,
                const std::string& error);
  void AddNotDefinedError(const std::string& element_name, const Message& descriptor,
                          DescriptorPool::ErrorCollector::ErrorLocation location,
                          const std::string& undefined_symbol);

  bool IsInPackage(const FileDescriptor* package_file, const std::string& package_name);
  Symbol FindSymbolNotEnforcingDeps(const std::string& name);
  Symbol FindSymbol(const std::string& name);
  Symbol LookupSymbolNoPlaceholder(const std::string& name, const std::string& relative_to,
                                   ResolveMode resolve_mode = LOOKUP_ALL);
  Symbol LookupSymbol(const std::string& name, const std::string& relative_to,
                      PlaceholderType placeholder_type = PLACEHOLDER_MESSAGE,
                      ResolveMode resolve_mode = LOOKUP_ALL);
  Symbol NewPlaceholder(const std::string& name, PlaceholderType placeholder_type);
  const FileDescriptor* NewPlaceholderFile(const std::string& name);

  bool AddSymbol(const std::string& full_name, const void* parent, const std::string& name,
                 const Message& proto, Symbol symbol);
  void AddPackage(const std::string& name, const Message& proto, const FileDescriptor* file);
  void ValidateSymbolName(const std::string& name, const std::string& full_name,
                          const Message& proto);

  template <class DescriptorT>
  void AllocateOptions(const typename DescriptorT::OptionsType& orig_options,
                       DescriptorT* descriptor);
  template <class DescriptorT>
  void AllocateOptionsImpl(const std::string& name_scope, const std::string& element_name,
                           const typename DescriptorT::OptionsType& orig_options,
                           DescriptorT* descriptor);

  void BuildMessage(const DescriptorProto& proto, const Descriptor* parent,
                    Descriptor* result);
  void BuildFieldOrExtension(const FieldDescriptorProto& proto, const Descriptor* parent,
                             FieldDescriptor* result, bool is_extension);
  void BuildExtensionRange(const DescriptorProto_ExtensionRange& proto,
                           const Descriptor* parent, Descriptor::ExtensionRange* result);
  void BuildEnum(const EnumDescriptorProto& proto, const Descriptor* parent,
                 EnumDescriptor* result);
  void BuildEnumValue(const EnumValueDescriptorProto& proto, const EnumDescriptor* parent,
                      EnumValueDescriptor* result);
  void BuildService(const ServiceDescriptorProto& proto, const void* dummy,
                    ServiceDescriptor* result);
  void BuildMethod(const MethodDescriptorProto& proto, const ServiceDescriptor* parent,
                   MethodDescriptor* result);
  void ParseDefaultValue(const FieldDescriptorProto& proto, FieldDescriptor* result);

  void CrossLinkFile(FileDescriptor* file, const FileDescriptorProto& proto);
  void CrossLinkMessage(Descriptor* message, const DescriptorProto& proto);
  void CrossLinkField(FieldDescriptor* field, const FieldDescriptorProto& proto);
  void CrossLinkEnum(EnumDescriptor* enum_type, const EnumDescriptorProto& proto);
  void CrossLinkEnumValue(EnumValueDescriptor* enum_value,
                          const EnumValueDescriptorProto& proto);
  void CrossLinkService(ServiceDescriptor* service, const ServiceDescriptorProto& proto);
  void CrossLinkMethod(MethodDescriptor* method, const MethodDescriptorProto& proto);

  void ValidateFileOptions(FileDescriptor* file, const FileDescriptorProto& proto);
  void ValidateMessageOptions(Descriptor* message, const DescriptorProto& proto);
  void ValidateFieldOptions(FieldDescriptor* field, const FieldDescriptorProto& proto);
  void ValidateEnumOptions(EnumDescriptor* enm, const EnumDescriptorProto& proto);
  void ValidateEnumValueOptions(EnumValueDescriptor* enum_value,
                                const EnumValueDescriptorProto& proto);
  void ValidateServiceOptions(ServiceDescriptor* service, const ServiceDescriptorProto& proto);
  void ValidateMethodOptions(MethodDescriptor* method, const MethodDescriptorProto& proto);
  void ValidateMapKey(FieldDescriptor* field, const FieldDescriptorProto& proto);

  const DescriptorPool* pool_;
  DescriptorPool::Tables* tables_;
  DescriptorPool::ErrorCollector* error_collector_;
  // Filled while elements are built, worked through after cross-linking, then cleared.
  std::vector<OptionsToInterpret> options_to_interpret_;
  // Set by every AddError; BuildFile rolls back when it finds it set at any of its three checks.
  bool had_errors_;
  // The file being built, named in every error.
  std::string filename_;
  FileDescriptor* file_;
  FileDescriptorTables* file_tables_;
  // Set by FindSymbol when a name exists only in a file that the file being built does not import,
  // so the next not-defined error can name that file. LookupSymbolNoPlaceholder clears it at the
  // start of each lookup.
  const FileDescriptor* possible_undeclared_dependency_;
  std::string possible_undeclared_dependency_name_;
};

// Resolves uninterpreted options to fields of the option messages and stores
// their values there.
class OptionInterpreter {
 public:
  explicit OptionInterpreter(DescriptorBuilder* builder);
  ~OptionInterpreter();

  OptionInterpreter(const OptionInterpreter&) = delete;
  OptionInterpreter& operator=(const OptionInterpreter&) = delete;

  // Returns false after the first option that fails. The failure's error has already gone through
  // the builder, which sets its had_errors_.
  bool InterpretOptions(DescriptorBuilder::OptionsToInterpret* options_to_interpret);

 private:
  bool InterpretSingleOption(Message* options);
  bool ExamineIfOptionIsSet(std::vector<const FieldDescriptor*>::const_iterator intermediate_fields_iter,
                            std::vector<const FieldDescriptor*>::const_iterator intermediate_fields_end,
                            const FieldDescriptor* innermost_field, const std::string& debug_msg_name,
                            const UnknownFieldSet& unknown_fields);
  bool SetOptionValue(const FieldDescriptor* option_field, UnknownFieldSet* unknown_fields);
  void SetInt32(int number, int32_t value, FieldDescriptor::Type type,
                UnknownFieldSet* unknown_fields);
  void SetInt64(int number, int64_t value, FieldDescriptor::Type type,
                UnknownFieldSet* unknown_fields);
  void SetUInt32(int number, uint32_t value, FieldDescriptor::Type type,
                 UnknownFieldSet* unknown_fields);
  void SetUInt64(int number, uint64_t value, FieldDescriptor::Type type,
                 UnknownFieldSet* unknown_fields);
  void AddWithoutInterpreting(const UninterpretedOption& uninterpreted_option, Message* options);

  // Reports against the option being interpreted and returns false, so a failing check can be a
  // single return statement.
  bool AddNameError(const std::string& msg) {
    builder_->AddError(options_to_interpret_->element_name, *uninterpreted_option_,
                       DescriptorPool::ErrorCollector::OPTION_NAME, msg);
    return false;
  }
  // Same as AddNameError, but the error points at the option's value.
  bool AddValueError(const std::string& msg) {
    builder_->AddError(options_to_interpret_->element_name, *uninterpreted_option_,
                       DescriptorPool::ErrorCollector::OPTION_VALUE, msg);
    return false;
  }

  DescriptorBuilder* builder_;
  // Set only during InterpretOptions and null otherwise.
  const DescriptorBuilder::OptionsToInterpret* options_to_interpret_;
  // The option being interpreted, set only inside the InterpretOptions loop.
  const UninterpretedOption* uninterpreted_option_;
};

// ===========================================================================
// Indexed access and lookups of the object model.

int Descriptor::index() const {
  // The position comes from pointer difference with the array that holds the descriptor. This
  // works because siblings are built in place in one array: a top-level message sits in the file's
  // array, a nested one in its parent's.
  return containing_type_ == nullptr ? static_cast<int>(this - file_->message_types_)
                                     : static_cast<int>(this - containing_type_->nested_types_);
}
// No bounds check: index must be in [0, field_count()).
const FieldDescriptor* Descriptor::field(int index) const { return fields_ + index; }
const Descriptor* Descriptor::nested_type(int index) const { return nested_types_ + index; }
const EnumDescriptor* Descriptor::enum_type(int index) const { return enum_types_ + index; }
const Descriptor::ExtensionRange* Descriptor::extension_range(int index) const {
  return extension_ranges_ + index;
}
const FieldDescriptor* Descriptor::extension(int index) const { return extensions_ + index; }

// Ranges are half-open, so a range with start 100 and end 200 accepts 100 through 199. The search
// is linear in the number of ranges.
bool Descriptor::IsExtensionNumber(int number) const {
  for (int i = 0; i < extension_range_count_; ++i) {
    if (number >= extension_ranges_[i].start && number < extension_ranges_[i].end) return true;
  }
  return false;
}

// The per-file number table also holds extensions filed under this message, so those are filtered
// out here.
const FieldDescriptor* Descriptor::FindFieldByNumber(int number) const {
  const FieldDescriptor* result = file_->tables_->FindFieldByNumber(this, number);
  return result == nullptr || result->is_extension() ? nullptr : result;
}
const FieldDescriptor* Descriptor::FindFieldByLowercaseName(const std::string& name) const {
  const FieldDescriptor* result = file_->tables_->FindFieldByLowercaseName(this, name);
  return result == nullptr || result->is_extension() ? nullptr : result;
}
const FieldDescriptor* Descriptor::FindFieldByCamelcaseName(const std::string& name) const {
  const FieldDescriptor* result = file_->tables_->FindFieldByCamelcaseName(this, name);
  return result == nullptr || result->is_extension() ? nullptr : result;
}
// Found through the nested-symbol table, which also holds the extensions declared inside this
// message; only a plain field is returned.
const FieldDescriptor* Descriptor::FindFieldByName(const std::string& name) const {
  Symbol result = file_->tables_->FindNestedSymbolOfType(this, name, Symbol::FIELD);
  return !result.IsNull() && !result.field_descriptor->is_extension() ? result.field_descriptor
                                                                       : nullptr;
}
// By name under this message as declaring scope, not by extendee.
const FieldDescriptor* Descriptor::FindExtensionByName(const std::string& name) const {
  Symbol result = file_->tables_->FindNestedSymbolOfType(this, name, Symbol::FIELD);
  return !result.IsNull() && result.field_descriptor->is_extension() ? result.field_descriptor
                                                                      : nullptr;
}
// Matches extensions declared in this message, as filed by AddFieldByStylizedNames.
const FieldDescriptor* Descriptor::FindExtensionByLowercaseName(const std::string& name) const {
  const FieldDescriptor* result = file_->tables_->FindFieldByLowercaseName(this, name);
  return result == nullptr || !result->is_extension() ? nullptr : result;
}
const FieldDescriptor* Descriptor::FindExtensionByCamelcaseName(const std::string& name) const {
  const FieldDescriptor* result = file_->tables_->FindFieldByCamelcaseName(this, name);
  return result == nullptr || !result->is_extension() ? nullptr : result;
}
const Descriptor* Descriptor::FindNestedTypeByName(const std::string& name) const {
  Symbol result = file_->tables_->FindNestedSymbolOfType(this, name, Symbol::MESSAGE);
  return result.IsNull() ? nullptr : result.descriptor;
}
const EnumDescriptor* Descriptor::FindEnumTypeByName(const std::string& name) const {
  Symbol result = file_->tables_->FindNestedSymbolOfType(this, name, Symbol::ENUM);
  return result.IsNull() ? nullptr : result.enum_descriptor;
}
const EnumValueDescriptor* Descriptor::FindEnumValueByName(const std::string& name) const {
  Symbol result = file_->tables_->FindNestedSymbolOfType(this, name, Symbol::ENUM_VALUE);
  return result.IsNull() ? nullptr : result.enum_value_descriptor;
}

int FieldDescriptor::index() const {
  // A plain field lives in its containing message's array; an extension lives in its scope
  // message's array or, at file level, in the file's array.
  if (!is_extension_) return static_cast<int>(this - containing_type_->fields_);
  if (extension_scope_ != nullptr) return static_cast<int>(this - extension_scope_->extensions_);
  return static_cast<int>(this - file_->extensions_);
}

// Only repeated fields of scalar kinds (numbers, bool, enum) can be packed; strings, bytes, groups
// and messages cannot.
bool FieldDescriptor::is_packable() const {
  return is_repeated() && type_ != TYPE_STRING && type_ != TYPE_GROUP && type_ != TYPE_MESSAGE &&
         type_ != TYPE_BYTES;
}

// Reads the options pointer, which CrossLinkField always sets, to the default instance when none
// were given.
bool FieldDescriptor::is_packed() const { return is_packable() && options_->packed(); }

int EnumDescriptor::index() const {
  return containing_type_ == nullptr ? static_cast<int>(this - file_->enum_types_)
                                     : static_cast<int>(this - containing_type_->enum_types_);
}
const EnumValueDescriptor* EnumDescriptor::value(int index) const { return values_ + index; }
// Finds values through their alias under the enum, added in BuildEnumValue.
const EnumValueDescriptor* EnumDescriptor::FindValueByName(const std::string& name) const {
  Symbol result = file_->tables_->FindNestedSymbolOfType(this, name, Symbol::ENUM_VALUE);
  return result.IsNull() ? nullptr : result.enum_value_descriptor;
}
// Of values sharing a number, the first one declared is returned.
const EnumValueDescriptor* EnumDescriptor::FindValueByNumber(int number) const {
  return file_->tables_->FindEnumValueByNumber(this, number);
}

int EnumValueDescriptor::index() const { return static_cast<int>(this - type_->values_); }

int ServiceDescriptor::index() const { return static_cast<int>(this - file_->services_); }
const MethodDescriptor* ServiceDescriptor::method(int index) const { return methods_ + index; }
const MethodDescriptor* ServiceDescriptor::FindMethodByName(const std::string& name) const {
  Symbol result = file_->tables_->FindNestedSymbolOfType(this, name, Symbol::METHOD);
  return result.IsNull() ? nullptr : result.method_descriptor;
}

int MethodDescriptor::index() const { return static_cast<int>(this - service_->methods_); }

// Null for an import that could not be loaded and was not replaced by a placeholder file; such a
// build reports an error and is rolled back, so a committed file never keeps one.
const FileDescriptor* FileDescriptor::dependency(int index) const {
  return dependencies_[index];
}
const Descriptor* FileDescriptor::message_type(int index) const { return message_types_ + index; }
const EnumDescriptor* FileDescriptor::enum_type(int index) const { return enum_types_ + index; }
const ServiceDescriptor* FileDescriptor::service(int index) const { return services_ + index; }
const FieldDescriptor* FileDescriptor::extension(int index) const { return extensions_ + index; }

const Descriptor* FileDescriptor::FindMessageTypeByName(const std::string& name) const {
  Symbol result = tables_->FindNestedSymbolOfType(this, name, Symbol::MESSAGE);
  return result.IsNull() ? nullptr : result.descriptor;
}
const EnumDescriptor* FileDescriptor::FindEnumTypeByName(const std::string& name) const {
  Symbol result = tables_->FindNestedSymbolOfType(this, name, Symbol::ENUM);
  return result.IsNull() ? nullptr : result.enum_descriptor;
}
const EnumValueDescriptor* FileDescriptor::FindEnumValueByName(const std::string& name) const {
  Symbol result = tables_->FindNestedSymbolOfType(this, name, Symbol::ENUM_VALUE);
  return result.IsNull() ? nullptr : result.enum_value_descriptor;
}
const ServiceDescriptor* FileDescriptor::FindServiceByName(const std::string& name) const {
  Symbol result = tables_->FindNestedSymbolOfType(this, name, Symbol::SERVICE);
  return result.IsNull() ? nullptr : result.service_descriptor;
}
const FieldDescriptor* FileDescriptor::FindExtensionByName(const std::string& name) const {
  Symbol result = tables_->FindNestedSymbolOfType(this, name, Symbol::FIELD);
  return !result.IsNull() && result.field_descriptor->is_extension() ? result.field_descriptor
                                                                      : nullptr;
}
const FieldDescriptor* FileDescriptor::FindExtensionByLowercaseName(
    const std::string& name) const {
  const FieldDescriptor* result = tables_->FindFieldByLowercaseName(this, name);
  return result == nullptr || !result->is_extension() ? nullptr : result;
}
const FieldDescriptor* FileDescriptor::FindExtensionByCamelcaseName(
    const std::string& name) const {
  const FieldDescriptor* result = tables_->FindFieldByCamelcaseName(this, name);
  return result == nullptr || !result->is_extension() ? nullptr : result;
}

// ===========================================================================
// Conversion back to schema messages.

void FileDescriptor::CopyTo(FileDescriptorProto* proto) const {
  // Rebuilds the schema message from the descriptors. BuildFile compares this output with a new
  // proto, so that building an identical file twice is no error.
  proto->set_name(name());
  // An empty package is left unset rather than written as empty text.
  if (!package().empty()) proto->set_package(package());
  for (int i = 0; i < dependency_count(); ++i) proto->add_dependency(dependency(i)->name());
  for (int i = 0; i < message_type_count(); ++i) message_type(i)->CopyTo(proto->add_message_type());
  for (int i = 0; i < enum_type_count(); ++i) enum_type(i)->CopyTo(proto->add_enum_type());
  for (int i = 0; i < service_count(); ++i) service(i)->CopyTo(proto->add_service());
  for (int i = 0; i < extension_count(); ++i) extension(i)->CopyTo(proto->add_extension());
  // Options are copied only when the element had its own, which is detected by pointer identity
  // with the shared default instance.
  if (&options() != &FileOptions::default_instance()) proto->mutable_options()->CopyFrom(options());
}

void Descriptor::CopyTo(DescriptorProto* proto) const {
  proto->set_name(name());
  for (int i = 0; i < field_count(); ++i) field(i)->CopyTo(proto->add_field());
  for (int i = 0; i < nested_type_count(); ++i) nested_type(i)->CopyTo(proto->add_nested_type());
  for (int i = 0; i < enum_type_count(); ++i) enum_type(i)->CopyTo(proto->add_enum_type());
  for (int i = 0; i < extension_range_count(); ++i) {
    DescriptorProto_ExtensionRange* range = proto->add_extension_range();
    range->set_start(extension_range(i)->start);
    range->set_end(extension_range(i)->end);
  }
  for (int i = 0; i < extension_count(); ++i) extension(i)->CopyTo(proto->add_extension());
  if (&options() != &MessageOptions::default_instance()) {
    proto->mutable_options()->CopyFrom(options());
  }
}

void FieldDescriptor::CopyTo(FieldDescriptorProto* proto) const {
  proto->set_name(name());
  proto->set_number(number());
  proto->set_label(static_cast<FieldDescriptorProto_Label>(label()));
  proto->set_type(static_cast<FieldDescriptorProto_Type>(type()));

  // Extendee and type names are written fully qualified, with a leading dot, except for
  // placeholders made from an unqualified name. Those are written as they were given, so a reader
  // resolves them by scope again.
  if (is_extension()) {
    if (!containing_type()->is_unqualified_placeholder_) proto->set_extendee(".");
    proto->mutable_extendee()->append(containing_type()->full_name());
  }

  if (cpp_type() == CPPTYPE_MESSAGE) {
    if (message_type()->is_placeholder_) {
      // The placeholder does not know whether the name stood for a message or
      // an enum, so the type is left for the reader to resolve.
      proto->clear_type();
    }
    if (!message_type()->is_unqualified_placeholder_) proto->set_type_name(".");
    proto->mutable_type_name()->append(message_type()->full_name());
  } else if (cpp_type() == CPPTYPE_ENUM) {
    if (!enum_type()->is_unqualified_placeholder_) proto->set_type_name(".");
    proto->mutable_type_name()->append(enum_type()->full_name());
  }

  // String defaults are written unquoted here, and bytes defaults stay C-escaped so they survive
  // as text.
  if (has_default_value()) proto->set_default_value(DefaultValueAsString(false));

  if (&options() != &FieldOptions::default_instance()) proto->mutable_options()->CopyFrom(options());
}

void EnumDescriptor::CopyTo(EnumDescriptorProto* proto) const {
  proto->set_name(name());
  for (int i = 0; i < value_count(); ++i) value(i)->CopyTo(proto->add_value());
  if (&options() != &EnumOptions::default_instance()) proto->mutable_options()->CopyFrom(options());
}

void EnumValueDescriptor::CopyTo(EnumValueDescriptorProto* proto) const {
  proto->set_name(name());
  proto->set_number(number());
  if (&options() != &EnumValueOptions::default_instance()) {
    proto->mutable_options()->CopyFrom(options());
  }
}

void ServiceDescriptor::CopyTo(ServiceDescriptorProto* proto) const {
  proto->set_name(name());
  for (int i = 0; i < method_count(); ++i) method(i)->CopyTo(proto->add_method());
  if (&options() != &ServiceOptions::default_instance()) {
    proto->mutable_options()->CopyFrom(options());
  }
}

void MethodDescriptor::CopyTo(MethodDescriptorProto* proto) const {
  proto->set_name(name());
  if (!input_type()->is_unqualified_placeholder_) proto->set_input_type(".");
  proto->mutable_input_type()->append(input_type()->full_name());
  if (!output_type()->is_unqualified_placeholder_) proto->set_output_type(".");
  proto->mutable_output_type()->append(output_type()->full_name());
  if (&options() != &MethodOptions::default_instance()) {
    proto->mutable_options()->CopyFrom(options());
  }
}

std::string FieldDescriptor::DefaultValueAsString(bool quote_string_type) const {
  // CHECK-fails when the field has no default.
  WYREFORM_CHECK(has_default_value()) << "No default value";
  switch (cpp_type()) {
    case CPPTYPE_INT32:
      return std::to_string(default_value_int32());
    case CPPTYPE_INT64:
      return std::to_string(default_value_int64());
    case CPPTYPE_UINT32:
      return std::to_string(default_value_uint32());
    case CPPTYPE_UINT64:
      return std::to_string(default_value_uint64());
    case CPPTYPE_FLOAT:
      return FloatToString(default_value_float());
    case CPPTYPE_DOUBLE:
      return DoubleToString(default_value_double());
    case CPPTYPE_BOOL:
      return default_value_bool() ? "true" : "false";
    case CPPTYPE_STRING:
      // Quoting C-escapes both string and bytes defaults; unquoted, only bytes are escaped.
      if (quote_string_type) return "\"" + CEscape(default_value_string()) + "\"";
      if (type() == TYPE_BYTES) return CEscape(default_value_string());
      return default_value_string();
    case CPPTYPE_ENUM:
      // Enum defaults are written by value name.
      return default_value_enum()->name();
    case CPPTYPE_MESSAGE:
      WYREFORM_LOG(FATAL) << "Messages can't have default values!";
      break;
  }
  WYREFORM_LOG(FATAL) << "Can't get here: failed to get default value as string";
  return "";
}

// ===========================================================================
// The pool.

DescriptorPool::ErrorCollector::~ErrorCollector() {}

// No mutex, no database and no underlay: a pool filled only through BuildFile.
DescriptorPool::DescriptorPool()
    : mutex_(nullptr),
      fallback_database_(nullptr),
      default_error_collector_(nullptr),
      underlay_(nullptr),
      tables_(new Tables),
      enforce_dependencies_(true),
      allow_unknown_(false) {}

// The only constructor that makes a mutex. BuildFile and BuildFileCollectingErrors refuse such a
// pool, so its files come only from the database and are built during lookups. Errors of those
// builds go to the collector given here.
DescriptorPool::DescriptorPool(DescriptorDatabase* fallback_database,
                               ErrorCollector* error_collector)
    : mutex_(new internal::Mutex),
      fallback_database_(fallback_database),
      default_error_collector_(error_collector),
      underlay_(nullptr),
      tables_(new Tables),
      enforce_dependencies_(true),
      allow_unknown_(false) {}

// Reads through to the underlay for anything missing from its own tables.
DescriptorPool::DescriptorPool(const DescriptorPool* underlay)
    : mutex_(nullptr),
      fallback_database_(nullptr),
      default_error_collector_(nullptr),
      underlay_(underlay),
      tables_(new Tables),
      enforce_dependencies_(true),
      allow_unknown_(false) {}

// Only the mutex and the tables are owned; the database, the error collector and the underlay are
// not deleted.
DescriptorPool::~DescriptorPool() {
  delete mutex_;
  tables_.reset();
}

// Turns off the import check in FindSymbol for later builds: any symbol in this pool or its
// underlays can then be referenced.
void DescriptorPool::DontEnforceDependencies() { enforce_dependencies_ = false; }

// Own tables only: a file known only to the underlay or the database reads as not loaded.
bool DescriptorPool::IsFileLoaded(const std::string& filename) const {
  MutexLockMaybe lock(mutex_);
  return tables_->FindFile(filename) != nullptr;
}

namespace {

// A process-wide pool built lazily from encoded files registered by AddGeneratedFile. Both objects
// are created together once and deleted at shutdown.
EncodedDescriptorDatabase* generated_database_ = nullptr;
DescriptorPool* generated_pool_ = nullptr;
WYREFORM_DECLARE_ONCE(generated_pool_init_);

// Database first, then pool, and both pointers are cleared so later code sees them gone.
void DeleteGeneratedPool() {
  delete generated_database_;
  generated_database_ = nullptr;
  delete generated_pool_;
  generated_pool_ = nullptr;
}

// The database is created before the pool, which keeps its pointer and consults it on every miss.
void InitGeneratedPool() {
  generated_database_ = new EncodedDescriptorDatabase;
  generated_pool_ = new DescriptorPool(generated_database_);
  OnShutdown(&DeleteGeneratedPool);
}

void InitGeneratedPoolOnce() { OnceInit(&generated_pool_init_, &InitGeneratedPool); }

}  // namespace

// Creates the pool on the first call; every later call returns the same one.
const DescriptorPool* DescriptorPool::generated_pool() {
  InitGeneratedPoolOnce();
  return generated_pool_;
}

// Registers the encoded bytes with the database without building them; they are built when a
// lookup first needs them. A refusal by the database CHECK-fails.
void DescriptorPool::AddGeneratedFile(const void* encoded_file_descriptor, int size) {
  InitGeneratedPoolOnce();
  WYREFORM_CHECK(generated_database_->Add(encoded_file_descriptor, size));
}

// Order: own tables, underlay, database. A database build puts the file in the own tables, so the
// last step looks there again.
const FileDescriptor* DescriptorPool::FindFileByName(const std::string& name) const {
  MutexLockMaybe lock(mutex_);
  const FileDescriptor* result = tables_->FindFile(name);
  if (result != nullptr) return result;
  if (underlay_ != nullptr) {
    result = underlay_->FindFileByName(name);
    if (result != nullptr) return result;
  }
  if (TryFindFileInFallbackDatabase(name)) return tables_->FindFile(name);
  return nullptr;
}

// The same order as for files. A symbol found directly gives its defining file, and a package
// gives its first declaring file.
const FileDescriptor* DescriptorPool::FindFileContainingSymbol(
    const std::string& symbol_name) const {
  MutexLockMaybe lock(mutex_);
  Symbol result = tables_->FindSymbol(symbol_name);
  if (!result.IsNull()) return result.GetFile();
  if (underlay_ != nullptr) {
    const FileDescriptor* file = underlay_->FindFileContainingSymbol(symbol_name);
    if (file != nullptr) return file;
  }
  if (TryFindSymbolInFallbackDatabase(symbol_name)) {
    result = tables_->FindSymbol(symbol_name);
    if (!result.IsNull()) return result.GetFile();
  }
  return nullptr;
}

// All the typed finders share one lookup and differ only in the symbol type they accept; a name
// that exists as another kind gives null.
const Descriptor* DescriptorPool::FindMessageTypeByName(const std::string& name) const {
  Symbol result = tables_->FindByNameHelper(this, name);
  return result.type == Symbol::MESSAGE ? result.descriptor : nullptr;
}

// Fields and extensions share the symbol table; this returns only plain fields, and
// FindExtensionByName returns only extensions.
const FieldDescriptor* DescriptorPool::FindFieldByName(const std::string& name) const {
  Symbol result = tables_->FindByNameHelper(this, name);
  return result.type == Symbol::FIELD && !result.field_descriptor->is_extension()
             ? result.field_descriptor
             : nullptr;
}

const FieldDescriptor* DescriptorPool::FindExtensionByName(const std::string& name) const {
  Symbol result = tables_->FindByNameHelper(this, name);
  return result.type == Symbol::FIELD && result.field_descriptor->is_extension()
             ? result.field_descriptor
             : nullptr;
}

const EnumDescriptor* DescriptorPool::FindEnumTypeByName(const std::string& name) const {
  Symbol result = tables_->FindByNameHelper(this, name);
  return result.type == Symbol::ENUM ? result.enum_descriptor : nullptr;
}

const EnumValueDescriptor* DescriptorPool::FindEnumValueByName(const std::string& name) const {
  Symbol result = tables_->FindByNameHelper(this, name);
  return result.type == Symbol::ENUM_VALUE ? result.enum_value_descriptor : nullptr;
}

const ServiceDescriptor* DescriptorPool::FindServiceByName(const std::string& name) const {
  Symbol result = tables_->FindByNameHelper(this, name);
  return result.type == Symbol::SERVICE ? result.service_descriptor : nullptr;
}

const MethodDescriptor* DescriptorPool::FindMethodByName(const std::string& name) const {
  Symbol result = tables_->FindByNameHelper(this, name);
  return result.type == Symbol::METHOD ? result.method_descriptor : nullptr;
}

// Own tables, underlay, database, as for names.
const FieldDescriptor* DescriptorPool::FindExtensionByNumber(const Descriptor* extendee,
                                                             int number) const {
  MutexLockMaybe lock(mutex_);
  const FieldDescriptor* result = tables_->FindExtension(extendee, number);
  if (result != nullptr) return result;
  if (underlay_ != nullptr) {
    result = underlay_->FindExtensionByNumber(extendee, number);
    if (result != nullptr) return result;
  }
  if (TryFindExtensionInFallbackDatabase(extendee, number)) {
    return tables_->FindExtension(extendee, number);
  }
  return nullptr;
}

// With a database, each extension number it lists for the extendee is built if missing, and the
// extendee is then marked so that later calls skip the database. If the database does not answer,
// nothing is marked and the next call asks again. Own results come before the underlay's, and all
// are appended to out.
void DescriptorPool::FindAllExtensions(const Descriptor* extendee,
                                       std::vector<const FieldDescriptor*>* out) const {
  MutexLockMaybe lock(mutex_);
  if (fallback_database_ != nullptr &&
      tables_->extensions_loaded_from_db_.count(extendee) == 0) {
    std::vector<int> numbers;
    if (fallback_database_->FindAllExtensionNumbers(extendee->full_name(), &numbers)) {
      for (int number : numbers) {
        if (tables_->FindExtension(extendee, number) == nullptr) {
          TryFindExtensionInFallbackDatabase(extendee, number);
        }
      }
      tables_->extensions_loaded_from_db_.insert(extendee);
    }
  }
  tables_->FindAllExtensions(extendee, out);
  if (underlay_ != nullptr) underlay_->FindAllExtensions(extendee, out);
}

// A file that failed once is refused at once afterwards. The failure is remembered alike for a
// file the database lacks and for one that had build errors.
bool DescriptorPool::TryFindFileInFallbackDatabase(const std::string& name) const {
  if (fallback_database_ == nullptr) return false;
  if (tables_->known_bad_files_.count(name) != 0) return false;
  FileDescriptorProto file_proto;
  if (!fallback_database_->FindFileByName(name, &file_proto) ||
      BuildFileFromDatabase(file_proto) == nullptr) {
    tables_->known_bad_files_.insert(name);
    return false;
  }
  return true;
}

// Unlike the file lookup, a failure here is not remembered, so the database is asked again at the
// next miss.
bool DescriptorPool::TryFindSymbolInFallbackDatabase(const std::string& name) const {
  if (fallback_database_ == nullptr) return false;
  FileDescriptorProto file_proto;
  if (!fallback_database_->FindFileContainingSymbol(name, &file_proto)) return false;
  // A database that names a file we already have is wrong about the symbol.
  if (tables_->FindFile(file_proto.name()) != nullptr) return false;
  return BuildFileFromDatabase(file_proto) != nullptr;
}

bool DescriptorPool::TryFindExtensionInFallbackDatabase(const Descriptor* containing_type,
                                                        int field_number) const {
  if (fallback_database_ == nullptr) return false;
  FileDescriptorProto file_proto;
  if (!fallback_database_->FindFileContainingExtension(containing_type->full_name(), field_number,
                                                       &file_proto)) {
    return false;
  }
  // As for symbols: a database that names an already loaded file is taken to be wrong about this
  // extension.
  if (tables_->FindFile(file_proto.name()) != nullptr) return false;
  return BuildFileFromDatabase(file_proto) != nullptr;
}

// Only for a pool with no database and no mutex, as the checks enforce. Without a collector,
// errors are logged.
const FileDescriptor* DescriptorPool::BuildFile(const FileDescriptorProto& proto) {
  WYREFORM_CHECK(fallback_database_ == NULL)
      << "Cannot call BuildFile on a DescriptorPool that uses a DescriptorDatabase.  You must "
         "instead find a way to get your file into the underlying database.";
  WYREFORM_CHECK(mutex_ == NULL);
  return DescriptorBuilder(this, tables_.get(), nullptr).BuildFile(proto);
}

const FileDescriptor* DescriptorPool::BuildFileCollectingErrors(
    const FileDescriptorProto& proto, ErrorCollector* error_collector) {
  WYREFORM_CHECK(fallback_database_ == NULL)
      << "Cannot call BuildFile on a DescriptorPool that uses a DescriptorDatabase.  You must "
         "instead find a way to get your file into the underlying database.";
  WYREFORM_CHECK(mutex_ == NULL);
  return DescriptorBuilder(this, tables_.get(), error_collector).BuildFile(proto);
}

// Reached only from the lookups above, which already hold the pool's mutex; the assert makes that
// a precondition. The nested BuildFile therefore must not take the mutex again.
const FileDescriptor* DescriptorPool::BuildFileFromDatabase(
    const FileDescriptorProto& proto) const {
  mutex_->AssertHeld();
  return DescriptorBuilder(this, tables_.get(), default_error_collector_).BuildFile(proto);
}

// ===========================================================================
// The builder.

DescriptorBuilder::DescriptorBuilder(const DescriptorPool* pool, DescriptorPool::Tables* tables,
                                     DescriptorPool::ErrorCollector* error_collector)
    : pool_(pool),
      tables_(tables),
      error_collector_(error_collector),
      had_errors_(false),
      file_(nullptr),
      file_tables_(nullptr),
      possible_undeclared_dependency_(nullptr) {}

DescriptorBuilder::~DescriptorBuilder() {}

// Without a collector, errors are logged, with a header naming the file before the first one; with
// a collector they are passed on and not logged. Either way the build is marked failed.
void DescriptorBuilder::AddError(const std::string& element_name, const Message& descriptor,
                                 DescriptorPool::ErrorCollector::ErrorLocation location,
                                 const std::string& error) {
  if (error_collector_ == nullptr) {
    if (!had_errors_) {
      WYREFORM_LOG(ERROR) << "Invalid proto descriptor for file \"" << filename_ << "\":";
    }
    WYREFORM_LOG(ERROR) << "  " << element_name << ": " << error;
  } else {
    error_collector_->AddError(filename_, element_name, &descriptor, location, error);
  }
  had_errors_ = true;
}

// When the last lookup found the name only in a file the current one does not import, the message
// names that file and asks for the import instead of saying the name is undefined.
void DescriptorBuilder::AddNotDefinedError(const std::string& element_name,
                                           const Message& descriptor,
                                           DescriptorPool::ErrorCollector::ErrorLocation location,
                                           const std::string& undefined_symbol) {
  if (possible_undeclared_dependency_ == nullptr) {
    AddError(element_name, descriptor, location, "\"" + undefined_symbol + "\" is not defined.");
  } else {
    AddError(element_name, descriptor, location,
             "\"" + possible_undeclared_dependency_name_ + "\" seems to be defined in \"" +
                 possible_undeclared_dependency_->name() + "\", which is not imported by \"" +
                 filename_ + "\".  To use it here, please add the necessary import.");
  }
}

// True when the file's package is the name or lies under it. With the name "foo", the packages
// "foo" and "foo.bar" match, but "foobar" does not, because the character after the prefix must be
// a dot.
bool DescriptorBuilder::IsInPackage(const FileDescriptor* package_file,
                                    const std::string& package_name) {
  const std::string& package = package_file->package();
  return package.compare(0, package_name.size(), package_name) == 0 &&
         (package.size() == package_name.size() || package[package_name.size()] == '.');
}

Symbol DescriptorBuilder::FindSymbolNotEnforcingDeps(const std::string& name) {
  // The own pool is already locked by whoever started the build; underlays are
  // only read, each under its own mutex.
  Symbol result = tables_->FindSymbol(name);
  // Walks the whole underlay chain and stops at the first pool that has the name.
  for (const DescriptorPool* underlay = pool_->underlay_; result.IsNull() && underlay != nullptr;
       underlay = underlay->underlay_) {
    MutexLockMaybe lock(underlay->mutex_);
    result = underlay->tables_->FindSymbol(name);
  }
  return result;
}

// With enforcement on, a symbol counts only when it is defined in the file being built or in one
// of its direct imports. Any other symbol is hidden and remembered for the error message.
Symbol DescriptorBuilder::FindSymbol(const std::string& name) {
  Symbol result = FindSymbolNotEnforcingDeps(name);
  if (result.IsNull()) return result;
  // With enforcement off, any symbol in reach is accepted.
  if (!pool_->enforce_dependencies_) return result;

  const FileDescriptor* file = result.GetFile();
  if (file == file_) return result;
  for (int i = 0; i < file_->dependency_count(); ++i) {
    if (file == file_->dependency(i)) return result;
  }

  // Because IsInPackage accepts subpackages, a file in "foo.bar" may refer to the package "foo"
  // even when another file declared "foo" first.
  if (result.type == Symbol::PACKAGE) {
    // Several files may share a package; the symbol names only the first.
    if (IsInPackage(file_, name)) return result;
    for (int i = 0; i < file_->dependency_count(); ++i) {
      const FileDescriptor* dependency = file_->dependency(i);
      // An import that failed to load is a null entry, which this guard skips.
      if (dependency != nullptr && IsInPackage(dependency, name)) return result;
    }
  }

  // The symbol exists but is out of reach; the file is recorded for AddNotDefinedError.
  possible_undeclared_dependency_ = file;
  possible_undeclared_dependency_name_ = name;
  return kNullSymbol;
}

// Resolves a name as the schema language scopes it. For the name "Bar.Baz" looked up from
// "pkg.Outer.f", it tries "pkg.Outer.Bar", then "pkg.Bar", then "Bar.Baz" as given. At the first
// aggregate found for "Bar", the rest is appended (for example "pkg.Bar.Baz") and that answer is
// final, even when it is null.
Symbol DescriptorBuilder::LookupSymbolNoPlaceholder(const std::string& name,
                                                    const std::string& relative_to,
                                                    ResolveMode resolve_mode) {
  possible_undeclared_dependency_ = nullptr;

  // A leading dot means fully qualified: there is no scope search, and the rest is looked up as it
  // is.
  if (!name.empty() && name[0] == '.') return FindSymbol(name.substr(1));

  std::string::size_type name_dot_pos = name.find_first_of('.');
  std::string first_part_of_name =
      name_dot_pos == std::string::npos ? name : name.substr(0, name_dot_pos);

  // relative_to is the full name of the element doing the lookup, so each pass first drops one
  // trailing component; the first pass thus starts in the element's enclosing scope.
  std::string scope_to_try(relative_to);
  while (true) {
    std::string::size_type dot_pos = scope_to_try.find_last_of('.');
    // No scopes are left, so the name is tried at top level.
    if (dot_pos == std::string::npos) return FindSymbol(name);
    scope_to_try.erase(dot_pos);

    std::string::size_type old_size = scope_to_try.size();
    scope_to_try.append(1, '.');
    scope_to_try.append(first_part_of_name);
    Symbol result = FindSymbol(scope_to_try);
    if (!result.IsNull()) {
      if (first_part_of_name.size() < name.size()) {
        // Only an aggregate can hold the rest of a compound name; the first
        // one found decides, even when the rest is missing there.
        if (result.IsAggregate()) {
          scope_to_try.append(name, first_part_of_name.size(), std::string::npos);
          return FindSymbol(scope_to_try);
        }
      } else if (resolve_mode != LOOKUP_TYPES || result.IsType()) {
        return result;
      }
    }
    // Back to the scope alone, so the next pass removes one more component.
    scope_to_try.erase(old_size);
  }
}

// A placeholder is made only when the pool allows unknown types. NewPlaceholder enters it in no
// symbol table, so each failed lookup of the same name gets a new one.
Symbol DescriptorBuilder::LookupSymbol(const std::string& name, const std::string& relative_to,
                                       PlaceholderType placeholder_type,
                                       ResolveMode resolve_mode) {
  Symbol result = LookupSymbolNoPlaceholder(name, relative_to, resolve_mode);
  if (result.IsNull() && pool_->allow_unknown_) result = NewPlaceholder(name, placeholder_type);
  return result;
}

namespace {

// Letters, digits, underscores and single dots. A leading dot is allowed, as it marks a qualified
// name, but an empty name, a doubled dot or a trailing dot is not: ".a.b" passes, while "a..b" and
// "a." fail.
bool ValidateQualifiedName(const std::string& name) {
  bool last_was_period = false;
  for (char c : name) {
    if (('a' <= c && c <= 'z') || ('A' <= c && c <= 'Z') || ('0' <= c && c <= '9') || c == '_') {
      last_was_period = false;
    } else if (c == '.') {
      if (last_was_period) return false;
      last_was_period = true;
    } else {
      return false;
    }
  }
  return !name.empty() && !last_was_period;
}

}  // namespace

// Builds a one-element file that holds one message or enum under the given name. For ".foo.Bar"
// the full name is "foo.Bar", the package "foo", the short name "Bar" and the file
// "foo.Bar.placeholder.proto". The unqualified flag records whether the name came without a
// leading dot.
Symbol DescriptorBuilder::NewPlaceholder(const std::string& name,
                                         PlaceholderType placeholder_type) {
  // A name that could not be a real type gets no placeholder, so the caller reports it as
  // undefined.
  if (!ValidateQualifiedName(name)) return kNullSymbol;

  const std::string* placeholder_full_name;
  const std::string* placeholder_name;
  const std::string* placeholder_package;
  if (name[0] == '.') {
    placeholder_full_name = tables_->AllocateString(name.substr(1));
  } else {
    placeholder_full_name = tables_->AllocateString(name);
  }
  std::string::size_type dotpos = placeholder_full_name->find_last_of('.');
  if (dotpos != std::string::npos) {
    placeholder_package = tables_->AllocateString(placeholder_full_name->substr(0, dotpos));
    placeholder_name = tables_->AllocateString(placeholder_full_name->substr(dotpos + 1));
  } else {
    // A name without dots has no package and is its own short name.
    placeholder_package = &EmptyString();
    placeholder_name = placeholder_full_name;
  }

  // Zeroed, so every count and link not set below is 0 or null.
  FileDescriptor* placeholder_file = tables_->AllocateArray<FileDescriptor>(1);
  placeholder_file->name_ = tables_->AllocateString(*placeholder_full_name + ".placeholder.proto");
  placeholder_file->package_ = placeholder_package;
  placeholder_file->pool_ = pool_;
  placeholder_file->options_ = &FileOptions::default_instance();
  // The shared empty tables make every nested lookup inside the placeholder file fail.
  placeholder_file->tables_ = &FileDescriptorTables::Empty();

  if (placeholder_type == PLACEHOLDER_ENUM) {
    placeholder_file->enum_type_count_ = 1;
    placeholder_file->enum_types_ = tables_->AllocateArray<EnumDescriptor>(1);
    EnumDescriptor* placeholder_enum = &placeholder_file->enum_types_[0];
    placeholder_enum->full_name_ = placeholder_full_name;
    placeholder_enum->name_ = placeholder_name;
    placeholder_enum->file_ = placeholder_file;
    placeholder_enum->options_ = &EnumOptions::default_instance();
    placeholder_enum->is_placeholder_ = true;
    placeholder_enum->is_unqualified_placeholder_ = (name[0] != '.');

    // One value numbered 0, so the enum is not empty. Its full name is a sibling of the enum,
    // directly in the package.
    placeholder_enum->value_count_ = 1;
    placeholder_enum->values_ = tables_->AllocateArray<EnumValueDescriptor>(1);
    EnumValueDescriptor* placeholder_value = &placeholder_enum->values_[0];
    placeholder_value->name_ = tables_->AllocateString("PLACEHOLDER_VALUE");
    placeholder_value->full_name_ =
        placeholder_package->empty()
            ? placeholder_value->name_
            : tables_->AllocateString(*placeholder_package + ".PLACEHOLDER_VALUE");
    placeholder_value->number_ = 0;
    placeholder_value->type_ = placeholder_enum;
    placeholder_value->options_ = &EnumValueOptions::default_instance();
    return Symbol(placeholder_enum);
  }

  placeholder_file->message_type_count_ = 1;
  placeholder_file->message_types_ = tables_->AllocateArray<Descriptor>(1);
  Descriptor* placeholder_message = &placeholder_file->message_types_[0];
  placeholder_message->full_name_ = placeholder_full_name;
  placeholder_message->name_ = placeholder_name;
  placeholder_message->file_ = placeholder_file;
  placeholder_message->options_ = &MessageOptions::default_instance();
  placeholder_message->is_placeholder_ = true;
  placeholder_message->is_unqualified_placeholder_ = (name[0] != '.');
  // One range covering every valid number, so IsExtensionNumber accepts any extension of this
  // message.
  if (placeholder_type == PLACEHOLDER_EXTENDABLE_MESSAGE) {
    placeholder_message->extension_range_count_ = 1;
    placeholder_message->extension_ranges_ = tables_->AllocateArray<Descriptor::ExtensionRange>(1);
    placeholder_message->extension_ranges_->start = 1;
    placeholder_message->extension_ranges_->end = FieldDescriptor::kMaxNumber + 1;
  }
  return Symbol(placeholder_message);
}

// An empty file for an import that could not be found, used when unknown types are allowed: it has
// the imported name, no package, and nothing inside it.
const FileDescriptor* DescriptorBuilder::NewPlaceholderFile(const std::string& name) {
  FileDescriptor* placeholder = tables_->AllocateArray<FileDescriptor>(1);
  placeholder->name_ = tables_->AllocateString(name);
  placeholder->package_ = &EmptyString();
  placeholder->pool_ = pool_;
  placeholder->options_ = &FileOptions::default_instance();
  placeholder->tables_ = &FileDescriptorTables::Empty();
  return placeholder;
}

// Registers a name pool-wide and under its parent in this file's tables; the parent defaults to
// the file for top-level elements. On a clash, the error says whether the other definition is in
// this file or in another one.
bool DescriptorBuilder::AddSymbol(const std::string& full_name, const void* parent,
                                  const std::string& name, const Message& proto, Symbol symbol) {
  if (parent == nullptr) parent = file_;

  if (tables_->AddSymbol(full_name, symbol)) {
    // Both tables are filled together and the pool-wide one is checked first, so a name new to the
    // pool cannot already exist under its parent; that case is fatal.
    if (!file_tables_->AddAliasUnderParent(parent, name, symbol)) {
      WYREFORM_LOG(FATAL) << "\"" << full_name
                          << "\" not previously defined in symbols_by_name_, but was defined in "
                             "symbols_by_parent_; this shouldn't be possible.";
      return false;
    }
    return true;
  }

  // The name is already taken; the code below works out where, for the message.
  const FileDescriptor* other_file = tables_->FindSymbol(full_name).GetFile();
  if (other_file == file_) {
    std::string::size_type dot_pos = full_name.find_last_of('.');
    if (dot_pos == std::string::npos) {
      AddError(full_name, proto, DescriptorPool::ErrorCollector::NAME,
               "\"" + full_name + "\" is already defined.");
    } else {
      AddError(full_name, proto, DescriptorPool::ErrorCollector::NAME,
               "\"" + full_name.substr(dot_pos + 1) + "\" is already defined in \"" +
                   full_name.substr(0, dot_pos) + "\".");
    }
  } else {
    AddError(full_name, proto, DescriptorPool::ErrorCollector::NAME,
             "\"" + full_name + "\" is already defined in file \"" +
                 (other_file == nullptr ? std::string() : other_file->name()) + "\".");
  }
  return false;
}

// Registers the package and, recursively, each parent package: "a.b.c" adds "a.b.c", then "a.b",
// then "a", validating one component at each step. A package that is already present ends the
// recursion, because its parents were added with it.
void DescriptorBuilder::AddPackage(const std::string& name, const Message& proto,
                                   const FileDescriptor* file) {
  if (tables_->AddSymbol(name, Symbol::Package(file))) {
    std::string::size_type dot_pos = name.find_last_of('.');
    if (dot_pos == std::string::npos) {
      ValidateSymbolName(name, name, proto);
    } else {
      // Pool-owned copy, because the symbol table keeps a pointer to the key's text.
      const std::string* parent_name = tables_->AllocateString(name.substr(0, dot_pos));
      AddPackage(*parent_name, proto, file);
      ValidateSymbolName(name.substr(dot_pos + 1), name, proto);
    }
    return;
  }
  Symbol existing_symbol = tables_->FindSymbol(name);
  // Only a clash with a non-package symbol is an error; a package shared by several files is
  // normal.
  if (existing_symbol.type != Symbol::PACKAGE) {
    const FileDescriptor* other_file = existing_symbol.GetFile();
    AddError(name, proto, DescriptorPool::ErrorCollector::NAME,
             "\"" + name +
                 "\" is already defined (as something other than a package) in file \"" +
                 (other_file == nullptr ? std::string() : other_file->name()) + "\".");
  }
}

// Accepts only ASCII letters, digits and underscores, and an empty name is an error. A dot in an
// element's own name is refused here, since this checks one component.
void DescriptorBuilder::ValidateSymbolName(const std::string& name, const std::string& full_name,
                                           const Message& proto) {
  if (name.empty()) {
    AddError(full_name, proto, DescriptorPool::ErrorCollector::NAME, "Missing name.");
    return;
  }
  for (char c : name) {
    if ((c < 'a' || 'z' < c) && (c < 'A' || 'Z' < c) && (c < '0' || '9' < c) && c != '_') {
      AddError(full_name, proto, DescriptorPool::ErrorCollector::NAME,
               "\"" + name + "\" is not a valid identifier.");
    }
  }
}

// Most elements resolve extension names in their options from the element's own full name, which
// is used both as the scope and as the name shown in errors.
template <class DescriptorT>
void DescriptorBuilder::AllocateOptions(const typename DescriptorT::OptionsType& orig_options,
                                        DescriptorT* descriptor) {
  AllocateOptionsImpl(descriptor->full_name(), descriptor->full_name(), orig_options, descriptor);
}

template <class DescriptorT>
void DescriptorBuilder::AllocateOptionsImpl(const std::string& name_scope,
                                            const std::string& element_name,
                                            const typename DescriptorT::OptionsType& orig_options,
                                            DescriptorT* descriptor) {
  // The descriptor gets a pool-owned copy. Options with uninterpreted entries are queued together
  // with a pointer to the proto's own options, which must therefore outlive the build.
  typename DescriptorT::OptionsType* options =
      tables_->AllocateMessage<typename DescriptorT::OptionsType>();
  options->CopyFrom(orig_options);
  descriptor->options_ = options;
  if (options->uninterpreted_option_size() > 0) {
    options_to_interpret_.push_back(
        OptionsToInterpret(name_scope, element_name, &orig_options, options));
  }
}

const FileDescriptor* DescriptorBuilder::BuildFile(const FileDescriptorProto& proto) {
  // Set first, so every error, even from the checks below, names the file.
  filename_ = proto.name();

  const FileDescriptor* existing_file = tables_->FindFile(filename_);
  if (existing_file != nullptr) {
    // The same file built twice is no error; only a different one is.
    FileDescriptorProto existing_proto;
    existing_file->CopyTo(&existing_proto);
    // Compared through serialization of CopyTo's output. If the two differ, the build goes on and
    // fails at AddFile with the error that a file of this name is already in the pool.
    if (existing_proto.SerializeAsString() == proto.SerializeAsString()) return existing_file;
  }

  // pending_files_ holds the chain of files being loaded from the database, and finding this file
  // in it means an import cycle. For the chain a.proto, b.proto and a new request for a.proto, the
  // error reads "a.proto -> b.proto -> a.proto".
  for (size_t i = 0; i < tables_->pending_files_.size(); ++i) {
    if (tables_->pending_files_[i] == proto.name()) {
      std::string error_message("File recursively imports itself: ");
      for (; i < tables_->pending_files_.size(); ++i) {
        error_message.append(tables_->pending_files_[i]);
        error_message.append(" -> ");
      }
      error_message.append(proto.name());
      AddError(proto.name(), proto, DescriptorPool::ErrorCollector::OTHER, error_message);
      return nullptr;
    }
  }

  // With a database, imports are built before this file, with this file pushed on the pending
  // chain so that cycles are caught. Their failures are not reported here; they surface below as
  // missing imports.
  if (pool_->fallback_database_ != nullptr) {
    tables_->pending_files_.push_back(proto.name());
    for (int i = 0; i < proto.dependency_size(); ++i) {
      if (tables_->FindFile(proto.dependency(i)) == nullptr &&
          (pool_->underlay_ == nullptr ||
           pool_->underlay_->FindFileByName(proto.dependency(i)) == nullptr)) {
        pool_->TryFindFileInFallbackDatabase(proto.dependency(i));
      }
    }
    tables_->pending_files_.pop_back();
  }

  // Taken after the imports are loaded: each of those builds sets the checkpoint marks of the same
  // tables, so marks taken earlier would be lost.
  tables_->Checkpoint();

  // From here on, every allocation is owned by the tables and is freed by Rollback if the build
  // fails.
  FileDescriptor* result = tables_->AllocateArray<FileDescriptor>(1);
  file_ = result;
  file_tables_ = tables_->AllocateFileTables();
  file_->tables_ = file_tables_;

  // Reported but not fatal yet, so the other errors of the file are collected too; the file is
  // rolled back at the first check of had_errors_.
  if (!proto.has_name()) {
    AddError("", proto, DescriptorPool::ErrorCollector::OTHER,
             "Missing field: FileDescriptorProto.name.");
  }

  result->name_ = tables_->AllocateString(proto.name());
  result->package_ =
      proto.has_package() ? tables_->AllocateString(proto.package()) : &EmptyString();
  result->pool_ = pool_;

  // A different file of the same name. Only allocations have been made so far, so the build is
  // rolled back at once.
  if (!tables_->AddFile(result)) {
    AddError(proto.name(), proto, DescriptorPool::ErrorCollector::OTHER,
             "A file with this name is already in the pool.");
    tables_->Rollback();
    return nullptr;
  }
  if (!result->package().empty()) AddPackage(result->package(), proto, result);

  // A file with no imports gets a null array and a count of 0.
  result->dependency_count_ = proto.dependency_size();
  result->dependencies_ = static_cast<const FileDescriptor**>(
      tables_->AllocateBytes(sizeof(FileDescriptor*) * static_cast<size_t>(proto.dependency_size())));
  std::set<std::string> seen_dependencies;
  for (int i = 0; i < proto.dependency_size(); ++i) {
    // A duplicated import is reported, but it is still resolved and stored.
    if (!seen_dependencies.insert(proto.dependency(i)).second) {
      AddError(proto.name(), proto, DescriptorPool::ErrorCollector::OTHER,
               "Import \"" + proto.dependency(i) + "\" was listed twice.");
    }
    const FileDescriptor* dependency = tables_->FindFile(proto.dependency(i));
    if (dependency == nullptr && pool_->underlay_ != nullptr) {
      dependency = pool_->underlay_->FindFileByName(proto.dependency(i));
    }
    // An unresolved import becomes an empty placeholder file when unknown types are allowed.
    // Otherwise the entry stays null and the error makes the build fail.
    if (dependency == nullptr) {
      if (pool_->allow_unknown_) {
        dependency = NewPlaceholderFile(proto.dependency(i));
      } else {
        std::string message = pool_->fallback_database_ == nullptr
                                  ? "Import \"" + proto.dependency(i) + "\" has not been loaded."
                                  : "Import \"" + proto.dependency(i) +
                                        "\" was not found or had errors.";
        AddError(proto.name(), proto, DescriptorPool::ErrorCollector::OTHER, message);
      }
    }
    result->dependencies_[i] = dependency;
  }

  // Each kind is built into a zeroed array in declaration order. Names are registered as they are
  // built, and references between elements wait for cross-linking.
  result->message_type_count_ = proto.message_type_size();
  result->message_types_ = tables_->AllocateArray<Descriptor>(proto.message_type_size());
  for (int i = 0; i < proto.message_type_size(); ++i) {
    BuildMessage(proto.message_type(i), nullptr, &result->message_types_[i]);
  }
  result->enum_type_count_ = proto.enum_type_size();
  result->enum_types_ = tables_->AllocateArray<EnumDescriptor>(proto.enum_type_size());
  for (int i = 0; i < proto.enum_type_size(); ++i) {
    BuildEnum(proto.enum_type(i), nullptr, &result->enum_types_[i]);
  }
  result->service_count_ = proto.service_size();
  result->services_ = tables_->AllocateArray<ServiceDescriptor>(proto.service_size());
  for (int i = 0; i < proto.service_size(); ++i) {
    BuildService(proto.service(i), nullptr, &result->services_[i]);
  }
  result->extension_count_ = proto.extension_size();
  result->extensions_ = tables_->AllocateArray<FieldDescriptor>(proto.extension_size());
  for (int i = 0; i < proto.extension_size(); ++i) {
    BuildFieldOrExtension(proto.extension(i), nullptr, &result->extensions_[i], true);
  }

  if (proto.has_options()) {
    // The scope "<package>.dummy" makes extension lookups in file options start in the package
    // itself, because LookupSymbol first drops the last component; errors name the file.
    AllocateOptionsImpl(result->package() + ".dummy", result->name(), proto.options(), result);
  }

  // Runs after every element of the file is registered, so a reference may point at an element
  // declared later in the file.
  CrossLinkFile(result, proto);

  // Each of these checks rolls back everything this build made: symbols, the file entry,
  // extensions and allocations.
  if (had_errors_) {
    tables_->Rollback();
    return nullptr;
  }

  // Options are interpreted only after cross-linking, because an extension named in them must have
  // its extendee, set during cross-linking, to be matched against the options message.
  OptionInterpreter option_interpreter(this);
  for (OptionsToInterpret& entry : options_to_interpret_) {
    // The return value is not needed: a failure has already set had_errors_ through AddError.
    option_interpreter.InterpretOptions(&entry);
  }
  options_to_interpret_.clear();

  if (had_errors_) {
    tables_->Rollback();
    return nullptr;
  }

  // Validation reads options such as packed and optimize_for as fields, which they become only
  // after interpretation.
  ValidateFileOptions(result, proto);

  if (had_errors_) {
    tables_->Rollback();
    return nullptr;
  }
  // Commits the file: a later failed build rolls back only to here.
  tables_->Checkpoint();
  return result;
}

namespace {

// The full name of an element named `name` directly inside `scope`.
std::string JoinScope(const std::string& scope, const std::string& name) {
  // With no package, "Foo" stays "Foo"; in package "pkg" it becomes "pkg.Foo".
  return scope.empty() ? name : scope + "." + name;
}

}  // namespace

// Builds the message's children into zeroed arrays, then registers the message's own name after
// them, then checks its extension ranges against its fields and against each other.
void DescriptorBuilder::BuildMessage(const DescriptorProto& proto, const Descriptor* parent,
                                     Descriptor* result) {
  // Top-level messages are scoped by the package, nested ones by their parent's full name.
  const std::string& scope = parent == nullptr ? file_->package() : parent->full_name();
  const std::string* full_name = tables_->AllocateString(JoinScope(scope, proto.name()));
  ValidateSymbolName(proto.name(), *full_name, proto);

  result->name_ = tables_->AllocateString(proto.name());
  result->full_name_ = full_name;
  result->file_ = file_;
  result->containing_type_ = parent;
  result->is_placeholder_ = false;
  result->is_unqualified_placeholder_ = false;

  result->field_count_ = proto.field_size();
  result->fields_ = tables_->AllocateArray<FieldDescriptor>(proto.field_size());
  for (int i = 0; i < proto.field_size(); ++i) {
    BuildFieldOrExtension(proto.field(i), result, &result->fields_[i], false);
  }
  result->nested_type_count_ = proto.nested_type_size();
  result->nested_types_ = tables_->AllocateArray<Descriptor>(proto.nested_type_size());
  for (int i = 0; i < proto.nested_type_size(); ++i) {
    BuildMessage(proto.nested_type(i), result, &result->nested_types_[i]);
  }
  result->enum_type_count_ = proto.enum_type_size();
  result->enum_types_ = tables_->AllocateArray<EnumDescriptor>(proto.enum_type_size());
  for (int i = 0; i < proto.enum_type_size(); ++i) {
    BuildEnum(proto.enum_type(i), result, &result->enum_types_[i]);
  }
  result->extension_range_count_ = proto.extension_range_size();
  result->extension_ranges_ =
      tables_->AllocateArray<Descriptor::ExtensionRange>(proto.extension_range_size());
  for (int i = 0; i < proto.extension_range_size(); ++i) {
    BuildExtensionRange(proto.extension_range(i), result, &result->extension_ranges_[i]);
  }
  result->extension_count_ = proto.extension_size();
  result->extensions_ = tables_->AllocateArray<FieldDescriptor>(proto.extension_size());
  for (int i = 0; i < proto.extension_size(); ++i) {
    BuildFieldOrExtension(proto.extension(i), result, &result->extensions_[i], true);
  }

  if (proto.has_options()) AllocateOptions(proto.options(), result);

  // A clash is reported by AddSymbol, and the build goes on so that later errors are also
  // collected.
  AddSymbol(result->full_name(), parent, result->name(), proto, Symbol(result));

  // Ranges are half-open, so field 10 clashes with the range 1 to 11, which the message shows as
  // "1 to 10". Each clash is reported against its range.
  for (int i = 0; i < result->field_count(); ++i) {
    const FieldDescriptor* field = result->field(i);
    for (int j = 0; j < result->extension_range_count(); ++j) {
      const Descriptor::ExtensionRange* range = result->extension_range(j);
      if (range->start <= field->number() && field->number() < range->end) {
        AddError(field->full_name(), proto.extension_range(j),
                 DescriptorPool::ErrorCollector::NUMBER,
                 strings::Substitute("Extension range $0 to $1 includes field \"$2\" ($3).",
                                     range->start, range->end - 1, field->name(),
                                     field->number()));
      }
    }
  }

  // Two half-open ranges overlap when each starts before the other ends: [1,10) and [5,20)
  // overlap, while [1,10) and [10,20) do not. Every pair is compared, and the later range of a
  // pair is blamed.
  for (int i = 0; i < result->extension_range_count(); ++i) {
    const Descriptor::ExtensionRange* range1 = result->extension_range(i);
    for (int j = i + 1; j < result->extension_range_count(); ++j) {
      const Descriptor::ExtensionRange* range2 = result->extension_range(j);
      if (range1->end > range2->start && range2->end > range1->start) {
        AddError(result->full_name(), proto.extension_range(j),
                 DescriptorPool::ErrorCollector::NUMBER,
                 strings::Substitute(
                     "Extension range $0 to $1 overlaps with already-defined range $2 to $3.",
                     range2->start, range2->end - 1, range1->start, range1->end - 1));
      }
    }
  }
}

// Bounds for a half-open range: start at least 1, end at most kMaxNumber + 1, and end above start.
// An invalid range is still stored, and its error fails the build.
void DescriptorBuilder::BuildExtensionRange(const DescriptorProto_ExtensionRange& proto,
                                            const Descriptor* parent,
                                            Descriptor::ExtensionRange* result) {
  result->start = proto.start();
  result->end = proto.end();
  if (result->start <= 0) {
    AddError(parent->full_name(), proto, DescriptorPool::ErrorCollector::NUMBER,
             "Extension numbers must be positive integers.");
  }
  if (result->end > FieldDescriptor::kMaxNumber + 1) {
    AddError(parent->full_name(), proto, DescriptorPool::ErrorCollector::NUMBER,
             strings::Substitute("Extension numbers cannot be greater than $0.",
                                 FieldDescriptor::kMaxNumber));
  }
  if (result->start >= result->end) {
    AddError(parent->full_name(), proto, DescriptorPool::ErrorCollector::NUMBER,
             "Extension range end number must be greater than start number.");
  }
}

namespace {

// A whole-text number parse: nothing may follow the number, and the text may
// not be empty.
bool ConsumedWhole(const char* text, const char* end) { return *text != '\0' && *end == '\0'; }

// Skips the same leading white space that strtoull skips (space, and tab through carriage return).
// strtoull accepts a minus sign and negates the result, so "-1" would otherwise read as the
// largest value.
bool StartsNegative(const char* text) {
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
  return *text == '-';
}

}  // namespace

// Parses the default text according to the C++ type. The integer parses use base 0, so "0x10"
// reads as 16 and "010" as 8. Only the numeric parses set end_pos, so the whole-text check at the
// end applies to them alone.
void DescriptorBuilder::ParseDefaultValue(const FieldDescriptorProto& proto,
                                          FieldDescriptor* result) {
  const char* text = proto.default_value().c_str();
  char* end_pos = nullptr;
  // Values that do not fit the field's type are refused rather than stored
  // wrapped; the parsers report them through errno or the sign.
  bool in_range = true;
  // strtoll and strtoull set errno only on overflow, so it is cleared before parsing.
  errno = 0;
  switch (result->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32: {
      // Parsed as 64-bit and then range-checked: "3000000000" reads without overflow but is above
      // the int32 maximum, so in_range is false and the error is added.
      long long value = std::strtoll(text, &end_pos, 0);
      in_range = errno == 0 && value >= std::numeric_limits<int32_t>::min() &&
                 value <= std::numeric_limits<int32_t>::max();
      result->default_value_int32_ = static_cast<int32_t>(value);
      break;
    }
    case FieldDescriptor::CPPTYPE_UINT32: {
      unsigned long long value = std::strtoull(text, &end_pos, 0);
      in_range = errno == 0 && !StartsNegative(text) &&
                 value <= std::numeric_limits<uint32_t>::max();
      result->default_value_uint32_ = static_cast<uint32_t>(value);
      break;
    }
    // Text out of 64-bit range, such as "9223372036854775808", makes strtoll clamp and set ERANGE,
    // which in_range catches.
    case FieldDescriptor::CPPTYPE_INT64:
      result->default_value_int64_ = std::strtoll(text, &end_pos, 0);
      in_range = errno == 0;
      break;
    case FieldDescriptor::CPPTYPE_UINT64:
      result->default_value_uint64_ = std::strtoull(text, &end_pos, 0);
      in_range = errno == 0 && !StartsNegative(text);
      break;
    case FieldDescriptor::CPPTYPE_FLOAT:
    case FieldDescriptor::CPPTYPE_DOUBLE: {
      double value;
      // The three special words are matched exactly and leave end_pos null, so they skip the
      // whole-text check; any other text must parse in full.
      if (proto.default_value() == "inf") {
        value = std::numeric_limits<double>::infinity();
      } else if (proto.default_value() == "-inf") {
        value = -std::numeric_limits<double>::infinity();
      } else if (proto.default_value() == "nan") {
        value = std::numeric_limits<double>::quiet_NaN();
      } else {
        value = NoLocaleStrtod(text, &end_pos);
      }
      // A float default is parsed as a double and then narrowed.
      if (result->cpp_type() == FieldDescriptor::CPPTYPE_FLOAT) {
        result->default_value_float_ = static_cast<float>(value);
      } else {
        result->default_value_double_ = value;
      }
      break;
    }
    // Only the exact words true and false are accepted, and this case reports its own error.
    case FieldDescriptor::CPPTYPE_BOOL:
      if (proto.default_value() == "true") {
        result->default_value_bool_ = true;
      } else if (proto.default_value() == "false") {
        result->default_value_bool_ = false;
      } else {
        AddError(result->full_name(), proto, DescriptorPool::ErrorCollector::DEFAULT_VALUE,
                 "Boolean default must be true or false.");
      }
      break;
    case FieldDescriptor::CPPTYPE_ENUM:
      // Resolved when the enum type is known, at cross-linking.
      result->default_value_enum_ = nullptr;
      break;
    // String defaults are kept verbatim; bytes defaults arrive C-escaped and are unescaped here
    // into raw bytes.
    case FieldDescriptor::CPPTYPE_STRING:
      if (result->type() == FieldDescriptor::TYPE_STRING) {
        result->default_value_string_ = tables_->AllocateString(proto.default_value());
      } else {
        result->default_value_string_ =
            tables_->AllocateString(UnescapeCEscapeString(proto.default_value()));
      }
      break;
    // A default on a message field is refused and cleared.
    case FieldDescriptor::CPPTYPE_MESSAGE:
      AddError(result->full_name(), proto, DescriptorPool::ErrorCollector::DEFAULT_VALUE,
               "Messages can't have default values.");
      result->has_default_value_ = false;
      break;
  }

  // For "12abc", strtoll stops at 'a', so end_pos is not at the terminator and the text is
  // refused. An empty text is refused through ConsumedWhole as well.
  if (end_pos != nullptr && (!ConsumedWhole(text, end_pos) || !in_range)) {
    AddError(result->full_name(), proto, DescriptorPool::ErrorCollector::DEFAULT_VALUE,
             "Couldn't parse default value.");
  }
}

// Fills in the field's own data; type names and the extendee are resolved later in CrossLinkField.
// For a field, parent is its message; for an extension, parent is the declaring scope (null at
// file level), and the extended message is set at cross-linking.
void DescriptorBuilder::BuildFieldOrExtension(const FieldDescriptorProto& proto,
                                              const Descriptor* parent, FieldDescriptor* result,
                                              bool is_extension) {
  const std::string& scope = parent == nullptr ? file_->package() : parent->full_name();
  const std::string* full_name = tables_->AllocateString(JoinScope(scope, proto.name()));
  ValidateSymbolName(proto.name(), *full_name, proto);

  result->name_ = tables_->AllocateString(proto.name());
  result->full_name_ = full_name;
  result->file_ = file_;
  result->number_ = proto.number();
  result->is_extension_ = is_extension;

  std::string lowercase_name = ToLowercase(proto.name());
  // Shares the name's string when lowering changes nothing, which saves one string per field with
  // an all-lowercase name.
  result->lowercase_name_ = lowercase_name == proto.name() ? result->name_
                                                           : tables_->AllocateString(lowercase_name);
  result->camelcase_name_ = tables_->AllocateString(ToCamelCase(proto.name()));

  result->type_ = static_cast<FieldDescriptor::Type>(proto.type());
  result->label_ = static_cast<FieldDescriptor::Label>(proto.label());

  // Every link starts null and cross-linking fills it, so an element that stops early keeps no
  // stray pointers.
  result->containing_type_ = nullptr;
  result->extension_scope_ = nullptr;
  result->experimental_map_key_ = nullptr;
  result->message_type_ = nullptr;
  result->enum_type_ = nullptr;

  // A repeated field with a default is an error, but has_default_value_ is still taken from the
  // proto; the build then fails on the error.
  result->has_default_value_ = proto.has_default_value();
  if (proto.has_default_value() && result->is_repeated()) {
    AddError(result->full_name(), proto, DescriptorPool::ErrorCollector::DEFAULT_VALUE,
             "Repeated fields can't have default values.");
  }

  // Without a declared type, the field's kind is known only once its type name is resolved, so no
  // default is parsed here.
  if (proto.has_type()) {
    if (proto.has_default_value()) {
      ParseDefaultValue(proto, result);
    } else {
      // No default given: each kind gets its zero value. Enums get theirs at cross-linking, the
      // first declared value.
      switch (result->cpp_type()) {
        case FieldDescriptor::CPPTYPE_INT32:
          result->default_value_int32_ = 0;
          break;
        case FieldDescriptor::CPPTYPE_INT64:
          result->default_value_int64_ = 0;
          break;
        case FieldDescriptor::CPPTYPE_UINT32:
          result->default_value_uint32_ = 0;
          break;
        case FieldDescriptor::CPPTYPE_UINT64:
          result->default_value_uint64_ = 0;
          break;
        case FieldDescriptor::CPPTYPE_FLOAT:
          result->default_value_float_ = 0.0f;
          break;
        case FieldDescriptor::CPPTYPE_DOUBLE:
          result->default_value_double_ = 0.0;
          break;
        case FieldDescriptor::CPPTYPE_BOOL:
          result->default_value_bool_ = false;
          break;
        case FieldDescriptor::CPPTYPE_ENUM:
          result->default_value_enum_ = nullptr;
          break;
        case FieldDescriptor::CPPTYPE_STRING:
          result->default_value_string_ = &EmptyString();
          break;
        case FieldDescriptor::CPPTYPE_MESSAGE:
          break;
      }
    }
  }

  // Checked in order: positive, at most kMaxNumber, outside the reserved range. Only the first
  // failing rule is reported.
  if (result->number() <= 0) {
    AddError(result->full_name(), proto, DescriptorPool::ErrorCollector::NUMBER,
             "Field numbers must be positive integers.");
  } else if (result->number() > FieldDescriptor::kMaxNumber) {
    AddError(result->full_name(), proto, DescriptorPool::ErrorCollector::NUMBER,
             strings::Substitute("Field numbers cannot be greater than $0.",
                                 FieldDescriptor::kMaxNumber));
  } else if (result->number() >= FieldDescriptor::kFirstReservedNumber &&
             result->number() <= FieldDescriptor::kLastReservedNumber) {
    AddError(result->full_name(), proto, DescriptorPool::ErrorCollector::NUMBER,
             strings::Substitute(
                 "Field numbers $0 through $1 are reserved for the wyreform library "
                 "implementation.",
                 FieldDescriptor::kFirstReservedNumber, FieldDescriptor::kLastReservedNumber));
  }

  // An extension records its declaring scope now, and its containing type becomes the extendee at
  // cross-linking. A plain field's containing type is its parent.
  if (is_extension) {
    if (!proto.has_extendee()) {
      AddError(result->full_name(), proto, DescriptorPool::ErrorCollector::EXTENDEE,
               "FieldDescriptorProto.extendee not set for extension field.");
    }
    result->extension_scope_ = parent;
  } else {
    if (proto.has_extendee()) {
      AddError(result->full_name(), proto, DescriptorPool::ErrorCollector::EXTENDEE,
               "FieldDescriptorProto.extendee set for non-extension field.");
    }
    result->containing_type_ = parent;
  }

  if (proto.has_options()) AllocateOptions(proto.options(), result);

  // Registered under its parent; an extension at file level has a null parent, so AddSymbol files
  // it under the file.
  AddSymbol(result->full_name(), parent, result->name(), proto, Symbol(result));
}

// Builds the values in order and registers the enum's own name after them.
void DescriptorBuilder::BuildEnum(const EnumDescriptorProto& proto, const Descriptor* parent,
                                  EnumDescriptor* result) {
  const std::string& scope = parent == nullptr ? file_->package() : parent->full_name();
  const std::string* full_name = tables_->AllocateString(JoinScope(scope, proto.name()));
  ValidateSymbolName(proto.name(), *full_name, proto);

  result->name_ = tables_->AllocateString(proto.name());
  result->full_name_ = full_name;
  result->file_ = file_;
  result->containing_type_ = parent;
  result->is_placeholder_ = false;
  result->is_unqualified_placeholder_ = false;

  // Reported, but the empty enum is still built so that other errors are found.
  if (proto.value_size() == 0) {
    AddError(result->full_name(), proto, DescriptorPool::ErrorCollector::NAME,
             "Enums must contain at least one value.");
  }

  result->value_count_ = proto.value_size();
  result->values_ = tables_->AllocateArray<EnumValueDescriptor>(proto.value_size());
  for (int i = 0; i < proto.value_size(); ++i) {
    BuildEnumValue(proto.value(i), result, &result->values_[i]);
  }

  if (proto.has_options()) AllocateOptions(proto.options(), result);

  AddSymbol(result->full_name(), parent, result->name(), proto, Symbol(result));
}

// An enum value is registered twice: in the scope that holds its enum, as C++ scoping does, and as
// an alias under the enum itself, for FindValueByName.
void DescriptorBuilder::BuildEnumValue(const EnumValueDescriptorProto& proto,
                                       const EnumDescriptor* parent,
                                       EnumValueDescriptor* result) {
  result->name_ = tables_->AllocateString(proto.name());
  result->number_ = proto.number();
  result->type_ = parent;

  // Enum values are siblings of their type in the scope that holds it.
  std::string full_name = parent->full_name();
  // For the enum "pkg.Color" and the value "RED": "pkg.Color" without "Color" is "pkg.", and
  // adding "RED" gives "pkg.RED". At top level with no package, "Color" gives just "RED".
  full_name.resize(full_name.size() - parent->name().size());
  full_name.append(result->name());
  result->full_name_ = tables_->AllocateString(full_name);

  ValidateSymbolName(proto.name(), *result->full_name_, proto);

  if (proto.has_options()) AllocateOptions(proto.options(), result);

  // The outer scope is the enum's containing message, or the file when the enum is top level,
  // because AddSymbol takes null as the file.
  bool added_to_outer_scope =
      AddSymbol(result->full_name(), parent->containing_type(), result->name(), proto,
                Symbol(result));
  bool added_to_inner_scope =
      file_tables_->AddAliasUnderParent(parent, result->name(), Symbol(result));

  // Unique within the enum but clashing outside it. AddSymbol has already reported the clash, and
  // this note explains why the enum's own scope is not enough.
  if (added_to_inner_scope && !added_to_outer_scope) {
    std::string outer_scope =
        parent->containing_type() == nullptr ? file_->package() : parent->containing_type()->full_name();
    if (outer_scope.empty()) {
      outer_scope = "the global scope";
    } else {
      outer_scope = "\"" + outer_scope + "\"";
    }
    AddError(result->full_name(), proto, DescriptorPool::ErrorCollector::NAME,
             "Note that enum values use C++ scoping rules, meaning that enum values are siblings "
             "of their type, not children of it.  Therefore, \"" +
                 result->name() + "\" must be unique within " + outer_scope +
                 ", not just within \"" + parent->name() + "\".");
  }

  // Duplicate numbers are allowed; the first value with a given number is the one
  // FindValueByNumber returns.
  file_tables_->AddEnumValueByNumber(result);
}

// Services exist only at file level, so they are scoped by the package and registered under the
// file; the second parameter is unused.
void DescriptorBuilder::BuildService(const ServiceDescriptorProto& proto, const void*,
                                     ServiceDescriptor* result) {
  const std::string* full_name =
      tables_->AllocateString(JoinScope(file_->package(), proto.name()));
  ValidateSymbolName(proto.name(), *full_name, proto);

  result->name_ = tables_->AllocateString(proto.name());
  result->full_name_ = full_name;
  result->file_ = file_;

  result->method_count_ = proto.method_size();
  result->methods_ = tables_->AllocateArray<MethodDescriptor>(proto.method_size());
  for (int i = 0; i < proto.method_size(); ++i) {
    BuildMethod(proto.method(i), result, &result->methods_[i]);
  }

  if (proto.has_options()) AllocateOptions(proto.options(), result);

  AddSymbol(result->full_name(), nullptr, result->name(), proto, Symbol(result));
}

// Methods are named inside their service; their input and output types are resolved in
// CrossLinkMethod.
void DescriptorBuilder::BuildMethod(const MethodDescriptorProto& proto,
                                    const ServiceDescriptor* parent, MethodDescriptor* result) {
  result->name_ = tables_->AllocateString(proto.name());
  result->service_ = parent;
  const std::string* full_name = tables_->AllocateString(parent->full_name() + "." + *result->name_);
  result->full_name_ = full_name;
  ValidateSymbolName(proto.name(), *full_name, proto);

  result->input_type_ = nullptr;
  result->output_type_ = nullptr;

  if (proto.has_options()) AllocateOptions(proto.options(), result);

  AddSymbol(result->full_name(), parent, result->name(), proto, Symbol(result));
}

// ---------------------------------------------------------------------------
// Cross-linking.

void DescriptorBuilder::CrossLinkFile(FileDescriptor* file, const FileDescriptorProto& proto) {
  // Every element left without options points at the shared default instance, so options() never
  // reads null afterwards and CopyTo can compare against that instance.
  if (file->options_ == nullptr) file->options_ = &FileOptions::default_instance();
  for (int i = 0; i < file->message_type_count(); ++i) {
    CrossLinkMessage(&file->message_types_[i], proto.message_type(i));
  }
  for (int i = 0; i < file->extension_count(); ++i) {
    CrossLinkField(&file->extensions_[i], proto.extension(i));
  }
  for (int i = 0; i < file->enum_type_count(); ++i) {
    CrossLinkEnum(&file->enum_types_[i], proto.enum_type(i));
  }
  for (int i = 0; i < file->service_count(); ++i) {
    CrossLinkService(&file->services_[i], proto.service(i));
  }
}

// Nested types and enums are linked before this message's own fields, but every name is already
// registered, so the order does not limit which types a field may reference.
void DescriptorBuilder::CrossLinkMessage(Descriptor* message, const DescriptorProto& proto) {
  if (message->options_ == nullptr) message->options_ = &MessageOptions::default_instance();
  for (int i = 0; i < message->nested_type_count(); ++i) {
    CrossLinkMessage(&message->nested_types_[i], proto.nested_type(i));
  }
  for (int i = 0; i < message->enum_type_count(); ++i) {
    CrossLinkEnum(&message->enum_types_[i], proto.enum_type(i));
  }
  for (int i = 0; i < message->field_count(); ++i) {
    CrossLinkField(&message->fields_[i], proto.field(i));
  }
  for (int i = 0; i < message->extension_count(); ++i) {
    CrossLinkField(&message->extensions_[i], proto.extension(i));
  }
}

// Resolves the extendee and the field's type, fills in the type when only a name was given,
// settles enum defaults, then files the field by number and by stylized names. Each early return
// follows an error, after which the build is rolled back.
void DescriptorBuilder::CrossLinkField(FieldDescriptor* field, const FieldDescriptorProto& proto) {
  if (field->options_ == nullptr) field->options_ = &FieldOptions::default_instance();

  if (proto.has_extendee()) {
    // Looked up from the field's full name. With unknown types allowed, a missing extendee becomes
    // an extendable placeholder message.
    Symbol extendee =
        LookupSymbol(proto.extendee(), field->full_name(), PLACEHOLDER_EXTENDABLE_MESSAGE);
    if (extendee.IsNull()) {
      AddNotDefinedError(field->full_name(), proto, DescriptorPool::ErrorCollector::EXTENDEE,
                         proto.extendee());
      return;
    } else if (extendee.type != Symbol::MESSAGE) {
      AddError(field->full_name(), proto, DescriptorPool::ErrorCollector::EXTENDEE,
               "\"" + proto.extendee() + "\" is not a message type.");
      return;
    }
    field->containing_type_ = extendee.descriptor;
    // The number must fall within one of the extendee's half-open ranges.
    if (!field->containing_type()->IsExtensionNumber(field->number())) {
      AddError(field->full_name(), proto, DescriptorPool::ErrorCollector::NUMBER,
               strings::Substitute("\"$0\" does not declare $1 as an extension number.",
                                   field->containing_type()->full_name(), field->number()));
    }
  }

  if (proto.has_type_name()) {
    // When the type is not given, a default value points to an enum, since a message cannot have
    // one.
    bool expecting_enum =
        proto.type() == FieldDescriptorProto_Type_TYPE_ENUM || proto.has_default_value();
    // LOOKUP_TYPES lets the search pass over a field or other non-type whose simple name matches.
    Symbol type = LookupSymbol(proto.type_name(), field->full_name(),
                               expecting_enum ? PLACEHOLDER_ENUM : PLACEHOLDER_MESSAGE,
                               LOOKUP_TYPES);
    if (type.IsNull()) {
      AddNotDefinedError(field->full_name(), proto, DescriptorPool::ErrorCollector::TYPE,
                         proto.type_name());
      return;
    }

    // A proto may give only type_name; the resolved symbol then decides between message and enum.
    if (!proto.has_type()) {
      if (type.type == Symbol::MESSAGE) {
        field->type_ = FieldDescriptor::TYPE_MESSAGE;
      } else if (type.type == Symbol::ENUM) {
        field->type_ = FieldDescriptor::TYPE_ENUM;
      } else {
        AddError(field->full_name(), proto, DescriptorPool::ErrorCollector::TYPE,
                 "\"" + proto.type_name() + "\" is not a type.");
        return;
      }
    }

    if (field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
      if (type.type != Symbol::MESSAGE) {
        AddError(field->full_name(), proto, DescriptorPool::ErrorCollector::TYPE,
                 "\"" + proto.type_name() + "\" is not a message type.");
        return;
      }
      field->message_type_ = type.descriptor;
      if (field->has_default_value()) {
        AddError(field->full_name(), proto, DescriptorPool::ErrorCollector::DEFAULT_VALUE,
                 "Messages can't have default values.");
      }
    } else if (field->cpp_type() == FieldDescriptor::CPPTYPE_ENUM) {
      if (type.type != Symbol::ENUM) {
        AddError(field->full_name(), proto, DescriptorPool::ErrorCollector::TYPE,
                 "\"" + proto.type_name() + "\" is not an enum type.");
        return;
      }
      field->enum_type_ = type.enum_descriptor;

      if (field->enum_type()->is_placeholder_) {
        // The placeholder knows no values to check the default against.
        field->has_default_value_ = false;
      }

      if (field->has_default_value()) {
        // Looked up from the enum's full name, so the search starts in the scope that holds the
        // enum, where its values are registered. The value found must belong to this enum, not to
        // a sibling.
        Symbol default_value = LookupSymbolNoPlaceholder(proto.default_value(),
                                                         field->enum_type()->full_name());
        if (default_value.type == Symbol::ENUM_VALUE &&
            default_value.enum_value_descriptor->type() == field->enum_type()) {
          field->default_value_enum_ = default_value.enum_value_descriptor;
        } else {
          AddError(field->full_name(), proto, DescriptorPool::ErrorCollector::DEFAULT_VALUE,
                   "Enum type \"" + field->enum_type()->full_name() + "\" has no value named \"" +
                       proto.default_value() + "\".");
        }
      } else if (field->enum_type()->value_count() > 0) {
        // With no default given, the first declared value becomes the default.
        field->default_value_enum_ = field->enum_type()->value(0);
      }
    } else {
      // A type_name given on a number, bool or string field.
      AddError(field->full_name(), proto, DescriptorPool::ErrorCollector::TYPE,
               "Field with primitive type has type_name.");
    }
  } else {
    if (field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE ||
        field->cpp_type() == FieldDescriptor::CPPTYPE_ENUM) {
      AddError(field->full_name(), proto, DescriptorPool::ErrorCollector::TYPE,
               "Field with message or enum type missing type_name.");
    }
  }

  // An extension without an extendee has no containing type and stops here.
  if (field->containing_type() == nullptr) return;

  // Numbers must be unique per containing type within the tables of the file being built: fields
  // against fields, and extensions declared in this file against each other and against the fields
  // of a message in this file.
  if (!file_tables_->AddFieldByNumber(field)) {
    const FieldDescriptor* conflicting_field =
        file_tables_->FindFieldByNumber(field->containing_type(), field->number());
    if (field->is_extension()) {
      AddError(field->full_name(), proto, DescriptorPool::ErrorCollector::NUMBER,
               strings::Substitute("Extension number $0 has already been used in \"$1\" by "
                                   "extension \"$2\".",
                                   field->number(), field->containing_type()->full_name(),
                                   conflicting_field->full_name()));
    } else {
      AddError(field->full_name(), proto, DescriptorPool::ErrorCollector::NUMBER,
               strings::Substitute("Field number $0 has already been used in \"$1\" by field "
                                   "\"$2\".",
                                   field->number(), field->containing_type()->full_name(),
                                   conflicting_field->name()));
    }
  }

  if (field->is_extension() && !tables_->AddExtension(field)) {
    // A clash within this file was reported above; one with another file would
    // leave this extension unreachable by number, so it is refused as well.
    const FieldDescriptor* existing =
        tables_->FindExtension(field->containing_type(), field->number());
    // A clash within this file was reported through the number table above; only a clash with
    // another file's extension is reported here.
    if (existing->file() != file_) {
      AddError(field->full_name(), proto, DescriptorPool::ErrorCollector::NUMBER,
               strings::Substitute("Extension number $0 has already been used in \"$1\" by "
                                   "extension \"$2\".",
                                   field->number(), field->containing_type()->full_name(),
                                   existing->full_name()));
    }
  }

  // Also reached after a duplicate-number error, in which case the build is rolled back anyway.
  file_tables_->AddFieldByStylizedNames(field);
}

void DescriptorBuilder::CrossLinkEnum(EnumDescriptor* enum_type,
                                      const EnumDescriptorProto& proto) {
  if (enum_type->options_ == nullptr) enum_type->options_ = &EnumOptions::default_instance();
  for (int i = 0; i < enum_type->value_count(); ++i) {
    CrossLinkEnumValue(&enum_type->values_[i], proto.value(i));
  }
}

// Values have nothing to link; only the default options pointer is set.
void DescriptorBuilder::CrossLinkEnumValue(EnumValueDescriptor* enum_value,
                                           const EnumValueDescriptorProto&) {
  if (enum_value->options_ == nullptr) {
    enum_value->options_ = &EnumValueOptions::default_instance();
  }
}

void DescriptorBuilder::CrossLinkService(ServiceDescriptor* service,
                                         const ServiceDescriptorProto& proto) {
  if (service->options_ == nullptr) service->options_ = &ServiceOptions::default_instance();
  for (int i = 0; i < service->method_count(); ++i) {
    CrossLinkMethod(&service->methods_[i], proto.method(i));
  }
}

// Input and output must each resolve to a message; they are checked separately so both errors can
// show.
void DescriptorBuilder::CrossLinkMethod(MethodDescriptor* method,
                                        const MethodDescriptorProto& proto) {
  if (method->options_ == nullptr) method->options_ = &MethodOptions::default_instance();

  Symbol input_type = LookupSymbol(proto.input_type(), method->full_name());
  if (input_type.IsNull()) {
    AddNotDefinedError(method->full_name(), proto, DescriptorPool::ErrorCollector::INPUT_TYPE,
                       proto.input_type());
  } else if (input_type.type != Symbol::MESSAGE) {
    AddError(method->full_name(), proto, DescriptorPool::ErrorCollector::INPUT_TYPE,
             "\"" + proto.input_type() + "\" is not a message type.");
  } else {
    method->input_type_ = input_type.descriptor;
  }

  Symbol output_type = LookupSymbol(proto.output_type(), method->full_name());
  if (output_type.IsNull()) {
    AddNotDefinedError(method->full_name(), proto, DescriptorPool::ErrorCollector::OUTPUT_TYPE,
                       proto.output_type());
  } else if (output_type.type != Symbol::MESSAGE) {
    AddError(method->full_name(), proto, DescriptorPool::ErrorCollector::OUTPUT_TYPE,
             "\"" + proto.output_type() + "\" is not a message type.");
  } else {
    method->output_type_ = output_type.descriptor;
  }
}

// ---------------------------------------------------------------------------
// Validation after the options are interpreted.

namespace {

// A file is lite only when it set its own options with optimize_for LITE_RUNTIME; the pointer
// check keeps the default instance from counting as set. A null file, such as an unloaded import,
// is not lite.
bool IsLite(const FileDescriptor* file) {
  return file != nullptr && &file->options() != &FileOptions::default_instance() &&
         file->options().optimize_for() == FileOptions_OptimizeMode_LITE_RUNTIME;
}

}  // namespace

void DescriptorBuilder::ValidateFileOptions(FileDescriptor* file,
                                            const FileDescriptorProto& proto) {
  for (int i = 0; i < file->message_type_count(); ++i) {
    ValidateMessageOptions(&file->message_types_[i], proto.message_type(i));
  }
  for (int i = 0; i < file->enum_type_count(); ++i) {
    ValidateEnumOptions(&file->enum_types_[i], proto.enum_type(i));
  }
  for (int i = 0; i < file->service_count(); ++i) {
    ValidateServiceOptions(&file->services_[i], proto.service(i));
  }
  for (int i = 0; i < file->extension_count(); ++i) {
    ValidateFieldOptions(&file->extensions_[i], proto.extension(i));
  }

  // A non-lite file may not import a lite one; only the first such import is reported.
  if (!IsLite(file)) {
    for (int i = 0; i < file->dependency_count(); ++i) {
      if (IsLite(file->dependency(i))) {
        AddError(file->name(), proto, DescriptorPool::ErrorCollector::OTHER,
                 "Files that do not use optimize_for = LITE_RUNTIME cannot import files which "
                 "do use this option.  This file is not lite, but it imports \"" +
                     file->dependency(i)->name() + "\" which is.");
        break;
      }
    }
  }
}

void DescriptorBuilder::ValidateMessageOptions(Descriptor* message,
                                               const DescriptorProto& proto) {
  for (int i = 0; i < message->field_count(); ++i) {
    ValidateFieldOptions(&message->fields_[i], proto.field(i));
  }
  for (int i = 0; i < message->nested_type_count(); ++i) {
    ValidateMessageOptions(&message->nested_types_[i], proto.nested_type(i));
  }
  for (int i = 0; i < message->enum_type_count(); ++i) {
    ValidateEnumOptions(&message->enum_types_[i], proto.enum_type(i));
  }
  for (int i = 0; i < message->extension_count(); ++i) {
    ValidateFieldOptions(&message->extensions_[i], proto.extension(i));
  }
}

void DescriptorBuilder::ValidateFieldOptions(FieldDescriptor* field,
                                             const FieldDescriptorProto& proto) {
  // The map key option is checked only when present.
  if (field->options().has_experimental_map_key()) ValidateMapKey(field, proto);

  // packed is allowed only where is_packable holds: repeated numbers, bools and enums.
  if (field->options().packed() && !field->is_packable()) {
    AddError(field->full_name(), proto, DescriptorPool::ErrorCollector::TYPE,
             "[packed = true] can only be specified for repeated primitive fields.");
  }

  const Descriptor* containing_type = field->containing_type();
  // In a message that uses MessageSet wire format, every member must be an optional message
  // extension, and plain fields are refused outright.
  if (containing_type != nullptr &&
      &containing_type->options() != &MessageOptions::default_instance() &&
      containing_type->options().message_set_wire_format()) {
    if (field->is_extension()) {
      if (!field->is_optional() || field->type() != FieldDescriptor::TYPE_MESSAGE) {
        AddError(field->full_name(), proto, DescriptorPool::ErrorCollector::TYPE,
                 "Extensions of MessageSets must be optional messages.");
      }
    } else {
      AddError(field->full_name(), proto, DescriptorPool::ErrorCollector::NAME,
               "MessageSets cannot have fields, only extensions.");
    }
  }

  // A field declared in a lite file whose containing type lives in a non-lite file; since a plain
  // field shares its message's file, this comes up for extensions.
  if (containing_type != nullptr && IsLite(field->file()) && !IsLite(containing_type->file())) {
    AddError(field->full_name(), proto, DescriptorPool::ErrorCollector::EXTENDEE,
             "Extensions to non-lite types can only be declared in non-lite files.  Note that "
             "you cannot extend a non-lite type to contain a lite type, but the reverse is "
             "allowed.");
  }
}

void DescriptorBuilder::ValidateEnumOptions(EnumDescriptor* enm,
                                            const EnumDescriptorProto& proto) {
  for (int i = 0; i < enm->value_count(); ++i) {
    ValidateEnumValueOptions(&enm->values_[i], proto.value(i));
  }
}

void DescriptorBuilder::ValidateEnumValueOptions(EnumValueDescriptor*,
                                                 const EnumValueDescriptorProto&) {}

void DescriptorBuilder::ValidateServiceOptions(ServiceDescriptor* service,
                                               const ServiceDescriptorProto& proto) {
  // Lite files may hold no services; the methods are still walked.
  if (IsLite(service->file())) {
    AddError(service->full_name(), proto, DescriptorPool::ErrorCollector::NAME,
             "Files with optimize_for = LITE_RUNTIME cannot define services.");
  }
  for (int i = 0; i < service->method_count(); ++i) {
    ValidateMethodOptions(&service->methods_[i], proto.method(i));
  }
}

void DescriptorBuilder::ValidateMethodOptions(MethodDescriptor*, const MethodDescriptorProto&) {}

// The key is named relative to the item type: LookupSymbol from "<item>.<key>" drops the last
// component and re-appends the name, so it first tries "<item>.<key>". The key must be a singular
// field of a non-message type.
void DescriptorBuilder::ValidateMapKey(FieldDescriptor* field, const FieldDescriptorProto& proto) {
  if (!field->is_repeated()) {
    AddError(field->full_name(), proto, DescriptorPool::ErrorCollector::TYPE,
             "map type is only allowed for repeated fields.");
    return;
  }
  if (field->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) {
    AddError(field->full_name(), proto, DescriptorPool::ErrorCollector::TYPE,
             "map type is only allowed for fields with a message type.");
    return;
  }
  const Descriptor* item_type = field->message_type();
  if (item_type == nullptr) {
    AddError(field->full_name(), proto, DescriptorPool::ErrorCollector::TYPE,
             "Could not find field type.");
    return;
  }

  const std::string& key_name = field->options().experimental_map_key();
  Symbol key_symbol = LookupSymbol(key_name, item_type->full_name() + "." + key_name);
  if (key_symbol.IsNull() || key_symbol.type != Symbol::FIELD ||
      key_symbol.field_descriptor->is_extension()) {
    AddError(field->full_name(), proto, DescriptorPool::ErrorCollector::TYPE,
             "Could not find field named \"" + key_name + "\" in type \"" +
                 item_type->full_name() + "\".");
    return;
  }
  const FieldDescriptor* key_field = key_symbol.field_descriptor;
  if (key_field->is_repeated()) {
    AddError(field->full_name(), proto, DescriptorPool::ErrorCollector::TYPE,
             "map_key must not name a repeated field.");
    return;
  }
  if (key_field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
    AddError(field->full_name(), proto, DescriptorPool::ErrorCollector::TYPE,
             "map key must name a scalar or string field.");
    return;
  }
  field->experimental_map_key_ = key_field;
}

// ===========================================================================
// The option interpreter.

OptionInterpreter::OptionInterpreter(DescriptorBuilder* builder)
    : builder_(builder), options_to_interpret_(nullptr), uninterpreted_option_(nullptr) {
  // The interpreter reports through the builder, so it must have one.
  WYREFORM_CHECK(builder_);
}

OptionInterpreter::~OptionInterpreter() {}

// Moves the original's uninterpreted options one by one into unknown fields of the copy. On
// success the copy is serialized and parsed again, so those values become known fields of the
// options type.
bool OptionInterpreter::InterpretOptions(DescriptorBuilder::OptionsToInterpret* options_to_interpret) {
  options_to_interpret_ = options_to_interpret;
  Message* options = options_to_interpret->options;
  const Message* original_options = options_to_interpret->original_options;

  const FieldDescriptor* uninterpreted_options_field =
      options->GetDescriptor()->FindFieldByName("uninterpreted_option");
  WYREFORM_CHECK(uninterpreted_options_field != NULL)
      << "No field named \"uninterpreted_option\" in the Options proto.";
  // The copy came from CopyFrom of the original, so its uninterpreted list is cleared before being
  // rebuilt. Options kept uninterpreted are added back by AddWithoutInterpreting.
  options->GetReflection()->ClearField(options, uninterpreted_options_field);

  const FieldDescriptor* original_uninterpreted_options_field =
      original_options->GetDescriptor()->FindFieldByName("uninterpreted_option");
  WYREFORM_CHECK(original_uninterpreted_options_field != NULL)
      << "No field named \"uninterpreted_option\" in the Options proto.";

  bool failed = false;
  const int num_uninterpreted_options = original_options->GetReflection()->FieldSize(
      *original_options, original_uninterpreted_options_field);
  for (int i = 0; i < num_uninterpreted_options; ++i) {
    uninterpreted_option_ = static_cast<const UninterpretedOption*>(
        &original_options->GetReflection()->GetRepeatedMessage(
            *original_options, original_uninterpreted_options_field, i));
    if (!InterpretSingleOption(options)) {
      // The first failure ends the element: later options would only repeat
      // errors about the same broken set.
      failed = true;
      break;
    }
  }
  // Cleared so that the error helpers cannot report against a stale option.
  uninterpreted_option_ = nullptr;
  options_to_interpret_ = nullptr;

  if (!failed) {
    // Re-parsing moves the values written as unknown fields into the fields
    // the options type knows.
    std::string buf;
    options->AppendToString(&buf);
    // A failure to parse its own output CHECK-fails.
    WYREFORM_CHECK(options->ParseFromString(buf))
        << "Protocol message serialized itself in invalid fashion.";
  }
  return !failed;
}

// For a name such as (ext).a.b = 5, each part is resolved against the message reached so far:
// (ext) as an extension looked up from the options' scope, a and b as fields. (ext) and a become
// intermediate message fields and b the field set. The value goes into a fresh unknown set, which
// is wrapped outward once per intermediate field and merged into the options.
bool OptionInterpreter::InterpretSingleOption(Message* options) {
  if (uninterpreted_option_->name_size() == 0) {
    return AddNameError("Option must have a name.");
  }
  // Only the first name part is checked against the reserved name.
  if (uninterpreted_option_->name(0).name_part() == "uninterpreted_option") {
    return AddNameError("Option must not use reserved name \"uninterpreted_option\".");
  }

  // The pool's own version of the options type knows the extensions declared
  // in the file being built and its imports.
  const Descriptor* options_descriptor = nullptr;
  Symbol symbol = builder_->FindSymbolNotEnforcingDeps(options->GetDescriptor()->full_name());
  // Falls back to the compiled descriptor when the pool has no message of that name.
  if (!symbol.IsNull() && symbol.type == Symbol::MESSAGE) {
    options_descriptor = symbol.descriptor;
  } else {
    options_descriptor = options->GetDescriptor();
  }
  WYREFORM_CHECK(options_descriptor);

  const Descriptor* descriptor = options_descriptor;
  const FieldDescriptor* field = nullptr;
  std::vector<const FieldDescriptor*> intermediate_fields;
  std::string debug_msg_name;

  for (int i = 0; i < uninterpreted_option_->name_size(); ++i) {
    const std::string& name_part = uninterpreted_option_->name(i).name_part();
    if (!debug_msg_name.empty()) debug_msg_name += ".";
    // Parenthesised parts are extensions, found by scope search from name_scope; anything but a
    // field found there reads as unknown.
    if (uninterpreted_option_->name(i).is_extension()) {
      debug_msg_name += "(" + name_part + ")";
      Symbol extension =
          builder_->LookupSymbol(name_part, options_to_interpret_->name_scope);
      field = !extension.IsNull() && extension.type == Symbol::FIELD ? extension.field_descriptor
                                                                     : nullptr;
    } else {
      debug_msg_name += name_part;
      field = descriptor->FindFieldByName(name_part);
    }

    // With unknown types allowed, an option that cannot be resolved is kept uninterpreted and
    // counts as success.
    if (field == nullptr) {
      if (builder_->pool_->allow_unknown_) {
        AddWithoutInterpreting(*uninterpreted_option_, options);
        return true;
      }
      return AddNameError("Option \"" + debug_msg_name + "\" unknown.");
    } else if (field->containing_type() != descriptor) {
      if (field->containing_type()->is_placeholder_) {
        AddWithoutInterpreting(*uninterpreted_option_, options);
        return true;
      }
      return AddNameError("Option field \"" + debug_msg_name +
                          "\" is not a field or extension of message \"" + descriptor->name() +
                          "\".");
    } else if (field->is_repeated()) {
      return AddNameError("Option field \"" + debug_msg_name +
                          "\" is repeated. Repeated options are not supported.");
    } else if (i < uninterpreted_option_->name_size() - 1) {
      if (field->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) {
        return AddNameError("Option \"" + debug_msg_name + "\" is an atomic type, not a message.");
      }
      intermediate_fields.push_back(field);
      descriptor = field->message_type();
    } else if (field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
      return AddNameError("Option field \"" + debug_msg_name + "\" cannot be of message type.");
    }
  }

  // Refuses a second assignment to the same option within one element, checked against what
  // earlier options of the element wrote.
  if (!ExamineIfOptionIsSet(intermediate_fields.begin(), intermediate_fields.end(), field,
                            debug_msg_name,
                            options->GetReflection()->GetUnknownFields(*options))) {
    return false;
  }

  std::unique_ptr<UnknownFieldSet> unknown_fields(new UnknownFieldSet);
  // The value is checked and encoded for the innermost field alone; wrapping follows.
  if (!SetOptionValue(field, unknown_fields.get())) return false;

  // From the innermost outward: the current set becomes the body of its intermediate field, as a
  // length-delimited entry for a message or as a group for a group, and that new set becomes the
  // current one.
  for (auto iter = intermediate_fields.rbegin(); iter != intermediate_fields.rend(); ++iter) {
    std::unique_ptr<UnknownFieldSet> parent_unknown_fields(new UnknownFieldSet);
    switch ((*iter)->type()) {
      case FieldDescriptor::TYPE_MESSAGE: {
        std::string* outstr = parent_unknown_fields->AddLengthDelimited((*iter)->number());
        io::StringOutputStream outstr_stream(outstr);
        io::CodedOutputStream out(&outstr_stream);
        internal::WireFormat::SerializeUnknownFields(*unknown_fields, &out);
        WYREFORM_CHECK(!out.HadError())
            << "Unexpected failure while serializing option submessage " << debug_msg_name
            << "\".";
        break;
      }
      case FieldDescriptor::TYPE_GROUP:
        parent_unknown_fields->AddGroup((*iter)->number())->MergeFrom(*unknown_fields);
        break;
      default:
        WYREFORM_LOG(FATAL) << "Invalid wire type for CPPTYPE_MESSAGE: " << (*iter)->type();
        return false;
    }
    unknown_fields.reset(parent_unknown_fields.release());
  }

  // Added to whatever earlier options wrote. Entries for the same intermediate field stay separate
  // unknown fields, each of which ExamineIfOptionIsSet inspects.
  options->GetReflection()->MutableUnknownFields(options)->MergeFrom(*unknown_fields);
  return true;
}

// Keeps the option exactly as written, in the copy's uninterpreted list.
void OptionInterpreter::AddWithoutInterpreting(const UninterpretedOption& uninterpreted_option,
                                               Message* options) {
  const FieldDescriptor* field = options->GetDescriptor()->FindFieldByName("uninterpreted_option");
  WYREFORM_CHECK(field != NULL);
  options->GetReflection()->AddMessage(options, field)->CopyFrom(uninterpreted_option);
}

// Follows the same path through the unknown fields written so far. At the end of the path, any
// entry with the innermost field's number means the option was set. Above it, every entry with the
// intermediate field's number is opened, a length-delimited one parsed as a set, and searched in
// turn; an entry that does not parse is passed over.
bool OptionInterpreter::ExamineIfOptionIsSet(
    std::vector<const FieldDescriptor*>::const_iterator intermediate_fields_iter,
    std::vector<const FieldDescriptor*>::const_iterator intermediate_fields_end,
    const FieldDescriptor* innermost_field, const std::string& debug_msg_name,
    const UnknownFieldSet& unknown_fields) {
  if (intermediate_fields_iter == intermediate_fields_end) {
    for (int i = 0; i < unknown_fields.field_count(); ++i) {
      if (unknown_fields.field(i).number() == innermost_field->number()) {
        return AddNameError("Option \"" + debug_msg_name + "\" was already set.");
      }
    }
    return true;
  }

  for (int i = 0; i < unknown_fields.field_count(); ++i) {
    const UnknownField& unknown_field = unknown_fields.field(i);
    if (unknown_field.number() != (*intermediate_fields_iter)->number()) continue;
    switch (unknown_field.type()) {
      case UnknownField::TYPE_LENGTH_DELIMITED:
        if ((*intermediate_fields_iter)->type() == FieldDescriptor::TYPE_MESSAGE) {
          UnknownFieldSet intermediate_unknown_fields;
          if (intermediate_unknown_fields.ParseFromArray(unknown_field.length_delimited().data(),
                                                       static_cast<int>(unknown_field.length_delimited().size())) &&
              !ExamineIfOptionIsSet(intermediate_fields_iter + 1, intermediate_fields_end,
                                    innermost_field, debug_msg_name,
                                    intermediate_unknown_fields)) {
            return false;
          }
        }
        break;
      case UnknownField::TYPE_GROUP:
        if ((*intermediate_fields_iter)->type() == FieldDescriptor::TYPE_GROUP) {
          if (!ExamineIfOptionIsSet(intermediate_fields_iter + 1, intermediate_fields_end,
                                    innermost_field, debug_msg_name, unknown_field.group())) {
            return false;
          }
        }
        break;
      default:
        break;
    }
  }
  return true;
}

// Checks the value's kind and range against the option field's C++ type and appends one unknown
// field with the field's number. Positive and negative literals arrive separately, as unsigned and
// signed 64-bit values.
bool OptionInterpreter::SetOptionValue(const FieldDescriptor* option_field,
                                       UnknownFieldSet* unknown_fields) {
  const UninterpretedOption& option = *uninterpreted_option_;
  const std::string& full_name = option_field->full_name();
  switch (option_field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
      if (option.has_positive_int_value()) {
        // For example 2147483648 is refused for int32, while -2147483648 passes the negative check
        // below.
        if (option.positive_int_value() > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
          return AddValueError("Value out of range for int32 option \"" + full_name + "\".");
        }
        SetInt32(option_field->number(), static_cast<int32_t>(option.positive_int_value()),
                 option_field->type(), unknown_fields);
      } else if (option.has_negative_int_value()) {
        if (option.negative_int_value() < static_cast<int64_t>(std::numeric_limits<int32_t>::min())) {
          return AddValueError("Value out of range for int32 option \"" + full_name + "\".");
        }
        SetInt32(option_field->number(), static_cast<int32_t>(option.negative_int_value()),
                 option_field->type(), unknown_fields);
      } else {
        return AddValueError("Value must be integer for int32 option \"" + full_name + "\".");
      }
      break;

    case FieldDescriptor::CPPTYPE_INT64:
      if (option.has_positive_int_value()) {
        if (option.positive_int_value() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
          return AddValueError("Value out of range for int64 option \"" + full_name + "\".");
        }
        SetInt64(option_field->number(), static_cast<int64_t>(option.positive_int_value()),
                 option_field->type(), unknown_fields);
      } else if (option.has_negative_int_value()) {
        // Every negative 64-bit literal fits int64, so no range check is needed.
        SetInt64(option_field->number(), option.negative_int_value(), option_field->type(),
                 unknown_fields);
      } else {
        return AddValueError("Value must be integer for int64 option \"" + full_name + "\".");
      }
      break;

    // Negative literals are refused for unsigned fields, and 4294967296 is refused for uint32.
    case FieldDescriptor::CPPTYPE_UINT32:
      if (option.has_positive_int_value()) {
        if (option.positive_int_value() > std::numeric_limits<uint32_t>::max()) {
          return AddValueError("Value out of range for uint32 option \"" + option_field->name() +
                               "\".");
        }
        SetUInt32(option_field->number(), static_cast<uint32_t>(option.positive_int_value()),
                  option_field->type(), unknown_fields);
      } else {
        return AddValueError("Value must be non-negative integer for uint32 option \"" +
                             full_name + "\".");
      }
      break;

    case FieldDescriptor::CPPTYPE_UINT64:
      if (option.has_positive_int_value()) {
        SetUInt64(option_field->number(), option.positive_int_value(), option_field->type(),
                  unknown_fields);
      } else {
        return AddValueError("Value must be non-negative integer for uint64 option \"" +
                             full_name + "\".");
      }
      break;

    // Integer literals are accepted and converted; the float's bit pattern goes out as fixed 32
    // bits.
    case FieldDescriptor::CPPTYPE_FLOAT: {
      float value;
      if (option.has_double_value()) {
        value = static_cast<float>(option.double_value());
      } else if (option.has_positive_int_value()) {
        value = static_cast<float>(option.positive_int_value());
      } else if (option.has_negative_int_value()) {
        value = static_cast<float>(option.negative_int_value());
      } else {
        return AddValueError("Value must be number for float option \"" + full_name + "\".");
      }
      uint32_t bits;
      std::memcpy(&bits, &value, sizeof(bits));
      unknown_fields->AddFixed32(option_field->number(), bits);
      break;
    }

    case FieldDescriptor::CPPTYPE_DOUBLE: {
      double value;
      if (option.has_double_value()) {
        value = option.double_value();
      } else if (option.has_positive_int_value()) {
        value = static_cast<double>(option.positive_int_value());
      } else if (option.has_negative_int_value()) {
        value = static_cast<double>(option.negative_int_value());
      } else {
        return AddValueError("Value must be number for double option \"" + full_name + "\".");
      }
      // The double's bit pattern goes out as fixed 64 bits.
      uint64_t bits;
      std::memcpy(&bits, &value, sizeof(bits));
      unknown_fields->AddFixed64(option_field->number(), bits);
      break;
    }

    // Only the identifiers true and false are accepted, stored as the varint 1 or 0.
    case FieldDescriptor::CPPTYPE_BOOL: {
      uint64_t value;
      if (!option.has_identifier_value()) {
        return AddValueError("Value must be identifier for boolean option \"" + full_name +
                             "\".");
      }
      if (option.identifier_value() == "true") {
        value = 1;
      } else if (option.identifier_value() == "false") {
        value = 0;
      } else {
        return AddValueError("Value must be \"true\" or \"false\" for boolean option \"" +
                             full_name + "\".");
      }
      unknown_fields->AddVarint(option_field->number(), value);
      break;
    }

    case FieldDescriptor::CPPTYPE_ENUM: {
      if (!option.has_identifier_value()) {
        return AddValueError("Value must be identifier for enum-valued option \"" + full_name +
                             "\".");
      }
      const EnumDescriptor* enum_type = option_field->enum_type();
      const std::string& value_name = option.identifier_value();
      const EnumValueDescriptor* enum_value = nullptr;

      if (enum_type->file()->pool() != DescriptorPool::generated_pool()) {
        // Values are siblings of their enum, so look the name up in the
        // enum's enclosing scope and make sure it belongs to this enum.
        std::string fully_qualified_name = enum_type->full_name();
        // For the enum "pkg.Mode" and the value "FAST", the name looked up is "pkg.FAST".
        fully_qualified_name.resize(fully_qualified_name.size() - enum_type->name().size());
        fully_qualified_name += value_name;

        Symbol symbol = builder_->FindSymbolNotEnforcingDeps(fully_qualified_name);
        if (!symbol.IsNull() && symbol.type == Symbol::ENUM_VALUE) {
          // The name exists in that scope, but as a value of another enum.
          if (symbol.enum_value_descriptor->type() != enum_type) {
            return AddValueError("Enum type \"" + enum_type->full_name() +
                                 "\" has no value named \"" + value_name + "\" for option \"" +
                                 full_name + "\". This appears to be a value from a sibling type.");
          }
          enum_value = symbol.enum_value_descriptor;
        }
      } else {
        // In the generated pool the enum's own lookup by value name is used.
        enum_value = enum_type->FindValueByName(value_name);
      }

      if (enum_value == nullptr) {
        return AddValueError("Enum type \"" + enum_type->full_name() + "\" has no value named \"" +
                             value_name + "\" for option \"" + full_name + "\".");
      }
      // Sign-extended through 64 bits, so a negative enum number is written as the varint of its
      // 64-bit two's complement.
      unknown_fields->AddVarint(option_field->number(),
                                static_cast<uint64_t>(static_cast<int64_t>(enum_value->number())));
      break;
    }

    case FieldDescriptor::CPPTYPE_STRING:
      if (!option.has_string_value()) {
        return AddValueError("Value must be quoted string for string option \"" + full_name +
                             "\".");
      }
      // The quoted string's bytes, as a length-delimited entry.
      unknown_fields->AddLengthDelimited(option_field->number(), option.string_value());
      break;

    case FieldDescriptor::CPPTYPE_MESSAGE:
      return AddValueError("Option \"" + full_name +
                           "\" is a message.  To set fields within it, use syntax like \"" +
                           option_field->name() + ".foo = value\".");
  }
  return true;
}

// Encodes by declared type: int32 as a sign-extended varint, sfixed32 as its 32-bit pattern,
// sint32 in zigzag form.
void OptionInterpreter::SetInt32(int number, int32_t value, FieldDescriptor::Type type,
                                 UnknownFieldSet* unknown_fields) {
  switch (type) {
    case FieldDescriptor::TYPE_INT32:
      unknown_fields->AddVarint(number, static_cast<uint64_t>(static_cast<int64_t>(value)));
      break;
    case FieldDescriptor::TYPE_SFIXED32:
      unknown_fields->AddFixed32(number, static_cast<uint32_t>(value));
      break;
    case FieldDescriptor::TYPE_SINT32:
      // Zigzag maps small magnitudes to small codes: 0 to 0, -1 to 1, 1 to 2, -2 to 3. The left
      // shift is done unsigned, and value >> 31 is all ones for a negative value and zero
      // otherwise.
      unknown_fields->AddVarint(
          number, (static_cast<uint32_t>(value) << 1) ^ static_cast<uint32_t>(value >> 31));
      break;
    default:
      // Another type here would mean the field's type and C++ type disagree; it is logged as
      // fatal.
      WYREFORM_LOG(FATAL) << "Invalid wire type for CPPTYPE_INT32: " << type;
      break;
  }
}

// The 64-bit counterparts: int64 as a plain varint, sfixed64 as its bit pattern, sint64 in zigzag
// form.
void OptionInterpreter::SetInt64(int number, int64_t value, FieldDescriptor::Type type,
                                 UnknownFieldSet* unknown_fields) {
  switch (type) {
    case FieldDescriptor::TYPE_INT64:
      unknown_fields->AddVarint(number, static_cast<uint64_t>(value));
      break;
    case FieldDescriptor::TYPE_SFIXED64:
      unknown_fields->AddFixed64(number, static_cast<uint64_t>(value));
      break;
    case FieldDescriptor::TYPE_SINT64:
      // As for 32 bits, with the sign spread by value >> 63: -1 gives 1 and 1 gives 2.
      unknown_fields->AddVarint(
          number, (static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63));
      break;
    default:
      WYREFORM_LOG(FATAL) << "Invalid wire type for CPPTYPE_INT64: " << type;
      break;
  }
}

// uint32 as a varint, fixed32 as four fixed bytes.
void OptionInterpreter::SetUInt32(int number, uint32_t value, FieldDescriptor::Type type,
                                  UnknownFieldSet* unknown_fields) {
  switch (type) {
    case FieldDescriptor::TYPE_UINT32:
      unknown_fields->AddVarint(number, value);
      break;
    case FieldDescriptor::TYPE_FIXED32:
      unknown_fields->AddFixed32(number, value);
      break;
    default:
      WYREFORM_LOG(FATAL) << "Invalid wire type for CPPTYPE_UINT32: " << type;
      break;
  }
}

// uint64 as a varint, fixed64 as eight fixed bytes.
void OptionInterpreter::SetUInt64(int number, uint64_t value, FieldDescriptor::Type type,
                                  UnknownFieldSet* unknown_fields) {
  switch (type) {
    case FieldDescriptor::TYPE_UINT64:
      unknown_fields->AddVarint(number, value);
      break;
    case FieldDescriptor::TYPE_FIXED64:
      unknown_fields->AddFixed64(number, value);
      break;
    default:
      WYREFORM_LOG(FATAL) << "Invalid wire type for CPPTYPE_UINT64: " << type;
      break;
  }
}

}  // namespace wyreform
}  // namespace korvane
