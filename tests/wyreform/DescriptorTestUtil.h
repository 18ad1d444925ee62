// Small builders of schema messages and an error collector for the descriptor
// tests: the files are written out field by field so each test shows exactly
// what the builder is given.
#ifndef BRELLOW_TESTS_WYREFORM_DESCRIPTORTESTUTIL_H
#define BRELLOW_TESTS_WYREFORM_DESCRIPTORTESTUTIL_H

#include <string>

#include "korvane/wyreform/descriptor.h"
#include "korvane/wyreform/descriptor.pb.h"

namespace descriptor_test {

using korvane::wyreform::DescriptorPool;
using korvane::wyreform::DescriptorProto;
using korvane::wyreform::DescriptorProto_ExtensionRange;
using korvane::wyreform::EnumDescriptorProto;
using korvane::wyreform::FieldDescriptor;
using korvane::wyreform::FieldDescriptorProto;
using korvane::wyreform::FieldDescriptorProto_Label;
using korvane::wyreform::FieldDescriptorProto_Type;
using korvane::wyreform::FileDescriptorProto;
using korvane::wyreform::Message;
using korvane::wyreform::MethodDescriptorProto;
using korvane::wyreform::ServiceDescriptorProto;

// An empty package means no package: set_package is skipped, so has_package stays false, as the
// plain.proto test expects.
inline FileDescriptorProto MakeFile(const std::string& name, const std::string& package = "") {
  FileDescriptorProto file;
  file.set_name(name);
  if (!package.empty()) file.set_package(package);
  return file;
}

inline DescriptorProto* AddMessage(FileDescriptorProto* file, const std::string& name) {
  DescriptorProto* message = file->add_message_type();
  message->set_name(name);
  return message;
}

inline DescriptorProto* AddNested(DescriptorProto* parent, const std::string& name) {
  DescriptorProto* message = parent->add_nested_type();
  message->set_name(name);
  return message;
}

// Sets the parts every field builder shares. The label is cast straight to the proto enum, so the
// two enums must use the same numbers.
inline void SetFieldBasics(FieldDescriptorProto* field, const std::string& name, int number,
                           FieldDescriptor::Label label) {
  field->set_name(name);
  field->set_number(number);
  field->set_label(static_cast<FieldDescriptorProto_Label>(label));
}

// A field of a scalar type.
inline FieldDescriptorProto* AddField(DescriptorProto* message, const std::string& name,
                                      int number, FieldDescriptor::Label label,
                                      FieldDescriptor::Type type) {
  FieldDescriptorProto* field = message->add_field();
  SetFieldBasics(field, name, number, label);
  // Scalar fields get an explicit type and no type_name, so the builder needs no lookup to resolve
  // them.
  field->set_type(static_cast<FieldDescriptorProto_Type>(type));
  return field;
}

// A field whose type is named, with the kind left for the builder to find.
inline FieldDescriptorProto* AddTypedField(DescriptorProto* message, const std::string& name,
                                           int number, FieldDescriptor::Label label,
                                           const std::string& type_name) {
  // Because type stays unset, CopyTo output differs from this input unless a test sets type
  // itself, as the canonical-bytes test does.
  FieldDescriptorProto* field = message->add_field();
  SetFieldBasics(field, name, number, label);
  field->set_type_name(type_name);
  return field;
}

inline FieldDescriptorProto* AddExtension(FileDescriptorProto* file, const std::string& extendee,
                                          const std::string& name, int number,
                                          FieldDescriptor::Label label,
                                          FieldDescriptor::Type type) {
  FieldDescriptorProto* field = file->add_extension();
  SetFieldBasics(field, name, number, label);
  field->set_type(static_cast<FieldDescriptorProto_Type>(type));
  // extendee is a type name. The tests pass it fully qualified with a leading dot, e.g.
  // ".shop.Order".
  field->set_extendee(extendee);
  return field;
}

inline FieldDescriptorProto* AddNestedExtension(DescriptorProto* message,
                                                const std::string& extendee,
                                                const std::string& name, int number,
                                                FieldDescriptor::Label label,
                                                FieldDescriptor::Type type) {
  // This differs from AddExtension only in where the field is declared. The message becomes the
  // extension's scope, while extendee still names the type being extended.
  FieldDescriptorProto* field = message->add_extension();
  SetFieldBasics(field, name, number, label);
  field->set_type(static_cast<FieldDescriptorProto_Type>(type));
  field->set_extendee(extendee);
  return field;
}

inline DescriptorProto_ExtensionRange* AddExtensionRange(DescriptorProto* message, int start,
                                                         int end) {
  // start and end are stored as given. The tests expect end to be excluded: a range of 100 to 200
  // covers 199 but not 200.
  DescriptorProto_ExtensionRange* range = message->add_extension_range();
  range->set_start(start);
  range->set_end(end);
  return range;
}

// A template, so one helper serves both file-level and nested enums: any parent type with
// add_enum_type works.
template <typename Parent>
EnumDescriptorProto* AddEnum(Parent* parent, const std::string& name) {
  EnumDescriptorProto* enum_type = parent->add_enum_type();
  enum_type->set_name(name);
  return enum_type;
}

// Numbers are stored as given, and nothing here rejects duplicates; ShopFile gives two values the
// number 2.
inline void AddEnumValue(EnumDescriptorProto* enum_type, const std::string& name, int number) {
  auto* value = enum_type->add_value();
  value->set_name(name);
  value->set_number(number);
}

inline ServiceDescriptorProto* AddService(FileDescriptorProto* file, const std::string& name) {
  ServiceDescriptorProto* service = file->add_service();
  service->set_name(name);
  return service;
}

inline MethodDescriptorProto* AddMethod(ServiceDescriptorProto* service, const std::string& name,
                                        const std::string& input_type,
                                        const std::string& output_type) {
  MethodDescriptorProto* method = service->add_method();
  method->set_name(name);
  // Input and output are type names, resolved only when the file is built.
  method->set_input_type(input_type);
  method->set_output_type(output_type);
  return method;
}

// Collects the errors of a build as "file:element:LOCATION: text" lines.
class ErrorLines : public DescriptorPool::ErrorCollector {
 public:
  void AddError(const std::string& filename, const std::string& element_name, const Message*,
                ErrorLocation location, const std::string& message) override {
    // Indexed by the ErrorLocation value, so the entries must keep the enum's order, with NAME
    // first and OTHER last.
    static const char* const kLocations[] = {"NAME",          "NUMBER",      "TYPE",
                                             "EXTENDEE",      "DEFAULT_VALUE", "INPUT_TYPE",
                                             "OUTPUT_TYPE",   "OPTION_NAME", "OPTION_VALUE",
                                             "OTHER"};
    // Appends one line per error, so a test can compare every error from a build against a single
    // string.
    text += filename + ":" + element_name + ":" + kLocations[location] + ": " + message + "\n";
  }
  // Accumulates across builds and is never cleared.
  std::string text;
};

}  // namespace descriptor_test

#endif
