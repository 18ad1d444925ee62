// Built, read-only descriptions of schema files and the pools that own them.
//
// Descriptors are plain records allocated in arrays by their DescriptorPool and
// freed only with it. Once a file is built nothing in it changes, so every
// accessor and lookup here may be called from any thread without locking.

#ifndef KORVANE_WYREFORM_DESCRIPTOR_H__
#define KORVANE_WYREFORM_DESCRIPTOR_H__

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace korvane {
namespace wyreform {

class Descriptor;
class FieldDescriptor;
class EnumDescriptor;
class EnumValueDescriptor;
class ServiceDescriptor;
class MethodDescriptor;
class FileDescriptor;
class DescriptorDatabase;
class DescriptorPool;
namespace internal {
class Mutex;
}  // namespace internal

class Message;
class FileDescriptorProto;
class DescriptorProto;
class DescriptorProto_ExtensionRange;
class FieldDescriptorProto;
class EnumDescriptorProto;
class EnumValueDescriptorProto;
class ServiceDescriptorProto;
class MethodDescriptorProto;
class FileOptions;
class MessageOptions;
class FieldOptions;
class EnumOptions;
class EnumValueOptions;
class ServiceOptions;
class MethodOptions;

class DescriptorBuilder;
class FileDescriptorTables;
class OptionInterpreter;
struct Symbol;

// A message type.
class Descriptor {
 public:
  typedef MessageOptions OptionsType;

  const std::string& name() const { return *name_; }
  const std::string& full_name() const { return *full_name_; }
  // Position among the message types of the enclosing message or file.
  int index() const;
  const FileDescriptor* file() const { return file_; }
  // The enclosing message type; null at top level.
  const Descriptor* containing_type() const { return containing_type_; }
  const MessageOptions& options() const { return *options_; }
  void CopyTo(DescriptorProto* proto) const;
  // "message <name>" and the body, as in a schema file.
  std::string ToSchemaText() const;
  // The body alone, from " {\n" to the closing brace, indented for `depth`.
  void AppendSchemaText(int depth, std::string* contents) const;

  int field_count() const { return field_count_; }
  const FieldDescriptor* field(int index) const;
  const FieldDescriptor* FindFieldByNumber(int number) const;
  const FieldDescriptor* FindFieldByName(const std::string& name) const;
  const FieldDescriptor* FindFieldByLowercaseName(const std::string& name) const;
  const FieldDescriptor* FindFieldByCamelcaseName(const std::string& name) const;

  int nested_type_count() const { return nested_type_count_; }
  const Descriptor* nested_type(int index) const;
  const Descriptor* FindNestedTypeByName(const std::string& name) const;

  int enum_type_count() const { return enum_type_count_; }
  const EnumDescriptor* enum_type(int index) const;
  const EnumDescriptor* FindEnumTypeByName(const std::string& name) const;
  const EnumValueDescriptor* FindEnumValueByName(const std::string& name) const;

  // Start inclusive, end exclusive.
  struct ExtensionRange {
    int start;
    int end;
  };
  int extension_range_count() const { return extension_range_count_; }
  const ExtensionRange* extension_range(int index) const;
  bool IsExtensionNumber(int number) const;

  // Extensions declared inside this message (they may extend any type).
  int extension_count() const { return extension_count_; }
  const FieldDescriptor* extension(int index) const;
  const FieldDescriptor* FindExtensionByName(const std::string& name) const;
  const FieldDescriptor* FindExtensionByLowercaseName(const std::string& name) const;
  const FieldDescriptor* FindExtensionByCamelcaseName(const std::string& name) const;

 private:
  friend class DescriptorBuilder;
  friend class EnumDescriptor;
  friend class FieldDescriptor;
  friend class MethodDescriptor;
  friend class OptionInterpreter;

  const std::string* name_;
  const std::string* full_name_;
  const FileDescriptor* file_;
  const Descriptor* containing_type_;
  const MessageOptions* options_;
  bool is_placeholder_;
  bool is_unqualified_placeholder_;
  int field_count_;
  FieldDescriptor* fields_;
  int nested_type_count_;
  Descriptor* nested_types_;
  int enum_type_count_;
  EnumDescriptor* enum_types_;
  int extension_range_count_;
  ExtensionRange* extension_ranges_;
  int extension_count_;
  FieldDescriptor* extensions_;
};

// A field of a message type, or an extension.
class FieldDescriptor {
 public:
  typedef FieldOptions OptionsType;

  enum Type {
    TYPE_DOUBLE = 1,
    TYPE_FLOAT = 2,
    TYPE_INT64 = 3,
    TYPE_UINT64 = 4,
    TYPE_INT32 = 5,
    TYPE_FIXED64 = 6,
    TYPE_FIXED32 = 7,
    TYPE_BOOL = 8,
    TYPE_STRING = 9,
    TYPE_GROUP = 10,
    TYPE_MESSAGE = 11,
    TYPE_BYTES = 12,
    TYPE_UINT32 = 13,
    TYPE_ENUM = 14,
    TYPE_SFIXED32 = 15,
    TYPE_SFIXED64 = 16,
    TYPE_SINT32 = 17,
    TYPE_SINT64 = 18,
    MAX_TYPE = 18
  };
  enum CppType {
    CPPTYPE_INT32 = 1,
    CPPTYPE_INT64 = 2,
    CPPTYPE_UINT32 = 3,
    CPPTYPE_UINT64 = 4,
    CPPTYPE_DOUBLE = 5,
    CPPTYPE_FLOAT = 6,
    CPPTYPE_BOOL = 7,
    CPPTYPE_ENUM = 8,
    CPPTYPE_STRING = 9,
    CPPTYPE_MESSAGE = 10,
    MAX_CPPTYPE = 10
  };
  enum Label {
    LABEL_OPTIONAL = 1,
    LABEL_REQUIRED = 2,
    LABEL_REPEATED = 3,
    MAX_LABEL = 3
  };

  static const int kMaxNumber = (1 << 29) - 1;
  static const int kFirstReservedNumber = 19000;
  static const int kLastReservedNumber = 19999;

  const std::string& name() const { return *name_; }
  const std::string& full_name() const { return *full_name_; }
  const std::string& lowercase_name() const { return *lowercase_name_; }
  const std::string& camelcase_name() const { return *camelcase_name_; }
  const FileDescriptor* file() const { return file_; }
  bool is_extension() const { return is_extension_; }
  int number() const { return number_; }

  Type type() const { return type_; }
  const char* type_name() const { return kTypeToName[type_]; }
  CppType cpp_type() const { return kTypeToCppTypeMap[type_]; }
  const char* cpp_type_name() const { return kCppTypeToName[cpp_type()]; }
  Label label() const { return label_; }
  bool is_required() const { return label_ == LABEL_REQUIRED; }
  bool is_optional() const { return label_ == LABEL_OPTIONAL; }
  bool is_repeated() const { return label_ == LABEL_REPEATED; }
  bool is_packable() const;
  bool is_packed() const;

  // Position among the fields of the containing type, or among the extensions
  // of the extension scope (or the file).
  int index() const;

  bool has_default_value() const { return has_default_value_; }
  int32_t default_value_int32() const { return default_value_int32_; }
  int64_t default_value_int64() const { return default_value_int64_; }
  uint32_t default_value_uint32() const { return default_value_uint32_; }
  uint64_t default_value_uint64() const { return default_value_uint64_; }
  float default_value_float() const { return default_value_float_; }
  double default_value_double() const { return default_value_double_; }
  bool default_value_bool() const { return default_value_bool_; }
  const EnumValueDescriptor* default_value_enum() const { return default_value_enum_; }
  const std::string& default_value_string() const { return *default_value_string_; }

  // For a plain field the message holding it; for an extension the message it
  // extends.
  const Descriptor* containing_type() const { return containing_type_; }
  // For an extension declared inside a message, that message; else null.
  const Descriptor* extension_scope() const { return extension_scope_; }
  const Descriptor* message_type() const { return message_type_; }
  const EnumDescriptor* enum_type() const { return enum_type_; }
  const FieldDescriptor* experimental_map_key() const { return experimental_map_key_; }
  const FieldOptions& options() const { return *options_; }

  void CopyTo(FieldDescriptorProto* proto) const;
  // The field's schema line; an extension inside its extend block.
  std::string ToSchemaText() const;
  void AppendSchemaText(int depth, std::string* contents) const;
  // The explicit default as text; bytes (and, when quoting, strings) are
  // C-escaped, quoted strings are put between double quotes.
  std::string DefaultValueAsString(bool quote_string_type) const;

  static CppType TypeToCppType(Type type) { return kTypeToCppTypeMap[type]; }

  static const CppType kTypeToCppTypeMap[MAX_TYPE + 1];
  static const char* const kTypeToName[MAX_TYPE + 1];
  static const char* const kCppTypeToName[MAX_CPPTYPE + 1];
  static const char* const kLabelToName[MAX_LABEL + 1];

 private:
  friend class DescriptorBuilder;
  friend class FileDescriptorTables;

  const std::string* name_;
  const std::string* full_name_;
  const std::string* lowercase_name_;
  const std::string* camelcase_name_;
  const FileDescriptor* file_;
  int number_;
  Type type_;
  Label label_;
  bool is_extension_;
  const Descriptor* containing_type_;
  const Descriptor* extension_scope_;
  const Descriptor* message_type_;
  const EnumDescriptor* enum_type_;
  const FieldDescriptor* experimental_map_key_;
  const FieldOptions* options_;
  bool has_default_value_;
  union {
    int32_t default_value_int32_;
    int64_t default_value_int64_;
    uint32_t default_value_uint32_;
    uint64_t default_value_uint64_;
    float default_value_float_;
    double default_value_double_;
    bool default_value_bool_;
    const EnumValueDescriptor* default_value_enum_;
    const std::string* default_value_string_;
  };
};

// An enum type.
class EnumDescriptor {
 public:
  typedef EnumOptions OptionsType;

  const std::string& name() const { return *name_; }
  const std::string& full_name() const { return *full_name_; }
  int index() const;
  const FileDescriptor* file() const { return file_; }
  const Descriptor* containing_type() const { return containing_type_; }
  const EnumOptions& options() const { return *options_; }

  int value_count() const { return value_count_; }
  const EnumValueDescriptor* value(int index) const;
  const EnumValueDescriptor* FindValueByName(const std::string& name) const;
  // The first value declared with the number.
  const EnumValueDescriptor* FindValueByNumber(int number) const;

  void CopyTo(EnumDescriptorProto* proto) const;
  std::string ToSchemaText() const;
  void AppendSchemaText(int depth, std::string* contents) const;

 private:
  friend class DescriptorBuilder;
  friend class EnumValueDescriptor;
  friend class FieldDescriptor;

  const std::string* name_;
  const std::string* full_name_;
  const FileDescriptor* file_;
  const Descriptor* containing_type_;
  const EnumOptions* options_;
  bool is_placeholder_;
  bool is_unqualified_placeholder_;
  int value_count_;
  EnumValueDescriptor* values_;
};

// One value of an enum type. Its full name is a sibling of the enum's: value
// RED of enum a.b.Color is a.b.RED.
class EnumValueDescriptor {
 public:
  typedef EnumValueOptions OptionsType;

  const std::string& name() const { return *name_; }
  const std::string& full_name() const { return *full_name_; }
  int index() const;
  int number() const { return number_; }
  const EnumDescriptor* type() const { return type_; }
  const EnumValueOptions& options() const { return *options_; }

  void CopyTo(EnumValueDescriptorProto* proto) const;
  std::string ToSchemaText() const;
  void AppendSchemaText(int depth, std::string* contents) const;

 private:
  friend class DescriptorBuilder;

  const std::string* name_;
  const std::string* full_name_;
  int number_;
  const EnumDescriptor* type_;
  const EnumValueOptions* options_;
};

class ServiceDescriptor {
 public:
  typedef ServiceOptions OptionsType;

  const std::string& name() const { return *name_; }
  const std::string& full_name() const { return *full_name_; }
  int index() const;
  const FileDescriptor* file() const { return file_; }
  const ServiceOptions& options() const { return *options_; }

  int method_count() const { return method_count_; }
  const MethodDescriptor* method(int index) const;
  const MethodDescriptor* FindMethodByName(const std::string& name) const;

  void CopyTo(ServiceDescriptorProto* proto) const;
  std::string ToSchemaText() const;
  // A service always stands at the top level of its file.
  void AppendSchemaText(std::string* contents) const;

 private:
  friend class DescriptorBuilder;
  friend class MethodDescriptor;

  const std::string* name_;
  const std::string* full_name_;
  const FileDescriptor* file_;
  const ServiceOptions* options_;
  int method_count_;
  MethodDescriptor* methods_;
};

class MethodDescriptor {
 public:
  typedef MethodOptions OptionsType;

  const std::string& name() const { return *name_; }
  const std::string& full_name() const { return *full_name_; }
  int index() const;
  const ServiceDescriptor* service() const { return service_; }
  const Descriptor* input_type() const { return input_type_; }
  const Descriptor* output_type() const { return output_type_; }
  const MethodOptions& options() const { return *options_; }

  void CopyTo(MethodDescriptorProto* proto) const;
  std::string ToSchemaText() const;
  void AppendSchemaText(int depth, std::string* contents) const;

 private:
  friend class DescriptorBuilder;

  const std::string* name_;
  const std::string* full_name_;
  const ServiceDescriptor* service_;
  const Descriptor* input_type_;
  const Descriptor* output_type_;
  const MethodOptions* options_;
};

// One built schema file.
class FileDescriptor {
 public:
  typedef FileOptions OptionsType;

  const std::string& name() const { return *name_; }
  // Empty when the file declares none.
  const std::string& package() const { return *package_; }
  const DescriptorPool* pool() const { return pool_; }

  int dependency_count() const { return dependency_count_; }
  const FileDescriptor* dependency(int index) const;

  int message_type_count() const { return message_type_count_; }
  const Descriptor* message_type(int index) const;
  int enum_type_count() const { return enum_type_count_; }
  const EnumDescriptor* enum_type(int index) const;
  int service_count() const { return service_count_; }
  const ServiceDescriptor* service(int index) const;
  int extension_count() const { return extension_count_; }
  const FieldDescriptor* extension(int index) const;

  const FileOptions& options() const { return *options_; }

  const Descriptor* FindMessageTypeByName(const std::string& name) const;
  const EnumDescriptor* FindEnumTypeByName(const std::string& name) const;
  const EnumValueDescriptor* FindEnumValueByName(const std::string& name) const;
  const ServiceDescriptor* FindServiceByName(const std::string& name) const;
  const FieldDescriptor* FindExtensionByName(const std::string& name) const;
  const FieldDescriptor* FindExtensionByLowercaseName(const std::string& name) const;
  const FieldDescriptor* FindExtensionByCamelcaseName(const std::string& name) const;

  void CopyTo(FileDescriptorProto* proto) const;
  // The whole file as schema text.
  std::string ToSchemaText() const;

 private:
  friend class DescriptorBuilder;
  friend class Descriptor;
  friend class EnumDescriptor;
  friend class ServiceDescriptor;
  friend class FieldDescriptor;

  const std::string* name_;
  const std::string* package_;
  const DescriptorPool* pool_;
  int dependency_count_;
  const FileDescriptor** dependencies_;
  int message_type_count_;
  Descriptor* message_types_;
  int enum_type_count_;
  EnumDescriptor* enum_types_;
  int service_count_;
  ServiceDescriptor* services_;
  int extension_count_;
  FieldDescriptor* extensions_;
  const FileOptions* options_;
  const FileDescriptorTables* tables_;
};

// Owns built descriptors and answers lookups by full name or number. A pool
// may sit on an underlay pool (searched after its own tables) and on a
// fallback database from which missing files are built on demand; only the
// database-backed pool has a mutex and is safe to share between threads.
class DescriptorPool {
 public:
  // Receives the errors of a build: the file, the element, the schema message
  // in which the error lies, where in it, and the text.
  class ErrorCollector {
   public:
    enum ErrorLocation {
      NAME,
      NUMBER,
      TYPE,
      EXTENDEE,
      DEFAULT_VALUE,
      INPUT_TYPE,
      OUTPUT_TYPE,
      OPTION_NAME,
      OPTION_VALUE,
      OTHER
    };
    ErrorCollector() {}
    virtual ~ErrorCollector();
    virtual void AddError(const std::string& filename, const std::string& element_name,
                          const Message* descriptor, ErrorLocation location,
                          const std::string& message) = 0;
  };

  DescriptorPool();
  explicit DescriptorPool(DescriptorDatabase* fallback_database,
                          ErrorCollector* error_collector = nullptr);
  explicit DescriptorPool(const DescriptorPool* underlay);
  ~DescriptorPool();

  DescriptorPool(const DescriptorPool&) = delete;
  DescriptorPool& operator=(const DescriptorPool&) = delete;

  // The pool of every schema file compiled into the program, built lazily.
  static const DescriptorPool* generated_pool();
  // Registers the encoded FileDescriptorProto of a generated file. The bytes
  // are not copied and must live as long as the process.
  static void AddGeneratedFile(const void* encoded_file_descriptor, int size);

  const FileDescriptor* FindFileByName(const std::string& name) const;
  const FileDescriptor* FindFileContainingSymbol(const std::string& symbol_name) const;

  const Descriptor* FindMessageTypeByName(const std::string& name) const;
  const FieldDescriptor* FindFieldByName(const std::string& name) const;
  const FieldDescriptor* FindExtensionByName(const std::string& name) const;
  const EnumDescriptor* FindEnumTypeByName(const std::string& name) const;
  const EnumValueDescriptor* FindEnumValueByName(const std::string& name) const;
  const ServiceDescriptor* FindServiceByName(const std::string& name) const;
  const MethodDescriptor* FindMethodByName(const std::string& name) const;

  const FieldDescriptor* FindExtensionByNumber(const Descriptor* extendee, int number) const;
  // The extensions of a type: this pool's in number order, then the underlay's.
  void FindAllExtensions(const Descriptor* extendee,
                         std::vector<const FieldDescriptor*>* out) const;

  // For pools without a fallback database only. Null when the file has errors;
  // the pool is then as it was before the call.
  const FileDescriptor* BuildFile(const FileDescriptorProto& proto);
  const FileDescriptor* BuildFileCollectingErrors(const FileDescriptorProto& proto,
                                                  ErrorCollector* error_collector);

  // Lets a file use symbols of files it does not import.
  void DontEnforceDependencies();
  // Stands placeholders in for imports and type names a build cannot find,
  // instead of failing the file.
  void AllowUnknownDependencies() { allow_unknown_ = true; }
  bool IsFileLoaded(const std::string& filename) const;

  class Tables;

 private:
  friend class DescriptorBuilder;
  friend class OptionInterpreter;

  bool TryFindFileInFallbackDatabase(const std::string& name) const;
  bool TryFindSymbolInFallbackDatabase(const std::string& name) const;
  bool TryFindExtensionInFallbackDatabase(const Descriptor* containing_type, int field_number) const;
  const FileDescriptor* BuildFileFromDatabase(const FileDescriptorProto& proto) const;

  internal::Mutex* mutex_;
  DescriptorDatabase* fallback_database_;
  ErrorCollector* default_error_collector_;
  const DescriptorPool* underlay_;
  std::unique_ptr<Tables> tables_;
  bool enforce_dependencies_;
  bool allow_unknown_;
};

}  // namespace wyreform
}  // namespace korvane

#endif  // KORVANE_WYREFORM_DESCRIPTOR_H__
