// Descriptors rendered back as schema text.
#include <set>
#include <string>
#include <vector>

#include "korvane/wyreform/descriptor.h"
#include "korvane/wyreform/descriptor.pb.h"
#include "korvane/wyreform/message.h"
#include "korvane/wyreform/stubs/strutil.h"
#include "korvane/wyreform/stubs/substitute.h"
#include "korvane/wyreform/text_format.h"

namespace korvane {
namespace wyreform {

namespace {

// One "name = value" text per option value set; message-valued options (the
// uninterpreted ones among them) are left out.
bool CollectOptionEntries(const Message& options, std::vector<std::string>* entries) {
  // Starts from an empty vector so that a reused one holds only this call's entries. The result
  // tells callers whether any option value was printed, which decides whether brackets, a blank
  // line or a method body appear.
  entries->clear();
  const Reflection* reflection = options.GetReflection();
  std::vector<const FieldDescriptor*> fields;
  // The reflection supplies the option fields to print, and their order becomes the order of the
  // printed entries.
  reflection->ListFields(options, &fields);
  for (const FieldDescriptor* field : fields) {
    if (field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) continue;
    // A singular field counts as one value and is printed with index -1. A repeated field with
    // three elements yields three separate "name = value" entries, one per index.
    const int count = field->is_repeated() ? reflection->FieldSize(options, field) : 1;
    for (int j = 0; j < count; ++j) {
      std::string value;
      TextFormat::PrintFieldValueToString(options, field, field->is_repeated() ? j : -1, &value);
      entries->push_back(field->name() + " = " + value);
    }
  }
  return !entries->empty();
}

// Joins the entries with ", ". For example, "a = 1" and "b = true" become "a = 1, b = true". When
// no option is set, nothing is appended and false is returned, so the caller can leave out its
// brackets.
bool FormatOptionsInline(const Message& options, std::string* output) {
  std::vector<std::string> entries;
  if (!CollectOptionEntries(options, &entries)) return false;
  std::string joined;
  JoinStrings(entries, ", ", &joined);
  output->append(joined);
  return true;
}

// Each entry gets its own line, indented two spaces per depth level; depth 2 gives "    option a =
// 1;\n". With no entries the output is left untouched.
bool FormatOptionsAsLines(int depth, const Message& options, std::string* output) {
  std::vector<std::string> entries;
  if (!CollectOptionEntries(options, &entries)) return false;
  const std::string prefix(depth * 2, ' ');
  for (const std::string& entry : entries) {
    strings::SubstituteAndAppend(output, "$0option $1;\n", prefix, entry);
  }
  return true;
}

// Extensions in declaration order, one extend block per run of the same
// extended type.
template <typename Owner>
void AppendExtensionBlocks(const Owner& owner, int depth, const std::string& block_close,
                           std::string* contents) {
  // Only a change of extended type against the previous extension opens a new block. Extensions of
  // A, A, B, A therefore print three blocks: A, B, A. The close text ends every block, and the
  // last one is closed after the loop, but only if any block was opened.
  const std::string prefix(depth * 2, ' ');
  const Descriptor* extended = nullptr;
  for (int i = 0; i < owner.extension_count(); ++i) {
    const FieldDescriptor* extension = owner.extension(i);
    if (extension->containing_type() != extended) {
      // The first opened block has nothing before it to close.
      if (i > 0) contents->append(block_close);
      extended = extension->containing_type();
      strings::SubstituteAndAppend(contents, "$0extend .$1 {\n", prefix, extended->full_name());
    }
    // Extension fields print one level deeper than their extend line.
    extension->AppendSchemaText(depth + 1, contents);
  }
  if (owner.extension_count() > 0) contents->append(block_close);
}

// A group's body prints inline with its field only when its type is nested
// in the scope that declares the field (the file, for a file-level
// extension), as a schema declares a group; nesting only descends, so no
// inline body reaches its own field again. A built descriptor may give a
// group any message type, one enclosing the field included, whose body would
// print the field again without end: such a group prints as a reference.
bool PrintsGroupInline(const FieldDescriptor& field) {
  // Only group fields can carry an inline body.
  if (field.type() != FieldDescriptor::TYPE_GROUP) return false;
  const Descriptor* scope = field.is_extension() ? field.extension_scope() : field.containing_type();
  const Descriptor* group = field.message_type();
  // Both the scope and the file must match. A type nested in the right scope but defined in
  // another file still prints as a reference.
  return group->containing_type() == scope && group->file() == field.file();
}

}  // namespace

std::string FileDescriptor::ToSchemaText() const {
  // Sections come in a fixed order: syntax, imports, package, file options, enums, messages,
  // services and then extend blocks. Each enum, message and service is followed by a blank line.
  std::string contents = "syntax = \"wyre2\";\n\n";

  for (int i = 0; i < dependency_count(); ++i) {
    strings::SubstituteAndAppend(&contents, "import \"$0\";\n", dependency(i)->name());
  }

  if (!package().empty()) strings::SubstituteAndAppend(&contents, "package $0;\n\n", package());

  // The blank line after the options is added only when at least one option was printed.
  if (FormatOptionsAsLines(0, options(), &contents)) contents.append("\n");

  for (int i = 0; i < enum_type_count(); ++i) {
    enum_type(i)->AppendSchemaText(0, &contents);
    contents.append("\n");
  }

  // The types of file-level group extensions print with their extension.
  std::set<const Descriptor*> groups;
  for (int i = 0; i < extension_count(); ++i) {
    if (PrintsGroupInline(*extension(i))) groups.insert(extension(i)->message_type());
  }

  for (int i = 0; i < message_type_count(); ++i) {
    // Group types that belong to file-level extensions are skipped here; they print inside their
    // extend block instead, so they never appear twice.
    if (groups.count(message_type(i)) != 0) continue;
    // AppendSchemaText begins at " {", so every caller writes the "message Name" head itself, as
    // nested types also do.
    strings::SubstituteAndAppend(&contents, "message $0", message_type(i)->name());
    message_type(i)->AppendSchemaText(0, &contents);
    contents.append("\n");
  }

  for (int i = 0; i < service_count(); ++i) {
    service(i)->AppendSchemaText(&contents);
    contents.append("\n");
  }

  // Top-level extend blocks are followed by a blank line, like the other top-level items.
  AppendExtensionBlocks(*this, 0, "}\n\n", &contents);
  return contents;
}

std::string Descriptor::ToSchemaText() const {
  std::string contents;
  strings::SubstituteAndAppend(&contents, "message $0", name());
  AppendSchemaText(0, &contents);
  return contents;
}

void Descriptor::AppendSchemaText(int depth, std::string* contents) const {
  // The prefix is the indent of this message's head and closing brace. Depth is raised so that
  // options, enums, fields and nested heads print one level deeper.
  const std::string prefix(depth * 2, ' ');
  ++depth;
  contents->append(" {\n");

  FormatOptionsAsLines(depth, options(), contents);

  // Group types print inline with their group field, never as nested types.
  std::set<const Descriptor*> groups;
  for (int i = 0; i < field_count(); ++i) {
    if (PrintsGroupInline(*field(i))) groups.insert(field(i)->message_type());
  }
  for (int i = 0; i < extension_count(); ++i) {
    if (PrintsGroupInline(*extension(i))) groups.insert(extension(i)->message_type());
  }

  for (int i = 0; i < nested_type_count(); ++i) {
    if (groups.count(nested_type(i)) != 0) continue;
    strings::SubstituteAndAppend(contents, "$0  message $1", prefix, nested_type(i)->name());
    nested_type(i)->AppendSchemaText(depth, contents);
  }
  for (int i = 0; i < enum_type_count(); ++i) enum_type(i)->AppendSchemaText(depth, contents);
  for (int i = 0; i < field_count(); ++i) field(i)->AppendSchemaText(depth, contents);

  for (int i = 0; i < extension_range_count(); ++i) {
    // Ranges are stored with an exclusive end and printed with an inclusive one. A range with
    // start 100 and end 200 prints "extensions 100 to 199;".
    strings::SubstituteAndAppend(contents, "$0  extensions $1 to $2;\n", prefix, extension_range(i)->start,
                                 extension_range(i)->end - 1);
  }

  // Extend blocks inside a message close at the body's indent; at depth 0 they close with "  }\n".
  AppendExtensionBlocks(*this, depth, prefix + "  }\n", contents);

  strings::SubstituteAndAppend(contents, "$0}\n", prefix);
}

std::string FieldDescriptor::ToSchemaText() const {
  std::string contents;
  if (is_extension()) {
    // An extension prints wrapped in an extend block of the message it extends, with the field
    // indented one level.
    strings::SubstituteAndAppend(&contents, "extend .$0 {\n", containing_type()->full_name());
    AppendSchemaText(1, &contents);
    contents.append("}\n");
  } else {
    AppendSchemaText(0, &contents);
  }
  return contents;
}

void FieldDescriptor::AppendSchemaText(int depth, std::string* contents) const {
  const std::string prefix(depth * 2, ' ');
  std::string field_type;
  // Message and enum types print fully qualified with a leading dot. Every other type, group
  // included, takes its name from kTypeToName indexed by type().
  switch (type()) {
    case TYPE_MESSAGE:
      field_type = "." + message_type()->full_name();
      break;
    case TYPE_ENUM:
      field_type = "." + enum_type()->full_name();
      break;
    default:
      field_type = kTypeToName[type()];
  }

  const bool inline_group = PrintsGroupInline(*this);
  std::string printed_name = name();
  // A group prints its type's short name when the body follows inline, and otherwise its full name
  // with a leading dot. Group type a.B.C, for example, prints "C" or ".a.B.C".
  if (type() == TYPE_GROUP) printed_name = inline_group ? message_type()->name() : "." + message_type()->full_name();
  strings::SubstituteAndAppend(contents, "$0$1 $2 $3 = $4", prefix, kLabelToName[label()], field_type, printed_name,
                               number());

  // The flag records whether "[" was written, so that options join the default with ", " and a
  // single "]" closes whichever part opened the bracket.
  bool bracket_open = false;
  if (has_default_value()) {
    bracket_open = true;
    strings::SubstituteAndAppend(contents, " [default = $0", DefaultValueAsString(true));
  }

  std::string formatted_options;
  if (FormatOptionsInline(options(), &formatted_options)) {
    contents->append(bracket_open ? ", " : " [");
    bracket_open = true;
    contents->append(formatted_options);
  }

  if (bracket_open) contents->append("]");

  if (inline_group) {
    // The body is printed at the field's own depth, so its " {" follows the number and its closing
    // brace lines up with the field. No ";" is added, because the body ends with "}".
    message_type()->AppendSchemaText(depth, contents);
  } else {
    contents->append(";\n");
  }
}

std::string EnumDescriptor::ToSchemaText() const {
  std::string contents;
  AppendSchemaText(0, &contents);
  return contents;
}

void EnumDescriptor::AppendSchemaText(int depth, std::string* contents) const {
  const std::string prefix(depth * 2, ' ');
  strings::SubstituteAndAppend(contents, "$0enum $1 {\n", prefix, name());
  // Options and values both print one level deeper than the enum's head.
  FormatOptionsAsLines(depth + 1, options(), contents);
  for (int i = 0; i < value_count(); ++i) value(i)->AppendSchemaText(depth + 1, contents);
  strings::SubstituteAndAppend(contents, "$0}\n", prefix);
}

std::string EnumValueDescriptor::ToSchemaText() const {
  std::string contents;
  AppendSchemaText(0, &contents);
  return contents;
}

void EnumValueDescriptor::AppendSchemaText(int depth, std::string* contents) const {
  const std::string prefix(depth * 2, ' ');
  // A value prints as "NAME = number", with any options in brackets, for example "FOO = 1 [a =
  // 2];".
  strings::SubstituteAndAppend(contents, "$0$1 = $2", prefix, name(), number());
  std::string formatted_options;
  if (FormatOptionsInline(options(), &formatted_options)) {
    strings::SubstituteAndAppend(contents, " [$0]", formatted_options);
  }
  contents->append(";\n");
}

std::string ServiceDescriptor::ToSchemaText() const {
  std::string contents;
  AppendSchemaText(&contents);
  return contents;
}

void ServiceDescriptor::AppendSchemaText(std::string* contents) const {
  strings::SubstituteAndAppend(contents, "service $0 {\n", name());
  // Services always print at the top level, with options and methods one level in.
  FormatOptionsAsLines(1, options(), contents);
  for (int i = 0; i < method_count(); ++i) method(i)->AppendSchemaText(1, contents);
  contents->append("}\n");
}

std::string MethodDescriptor::ToSchemaText() const {
  std::string contents;
  AppendSchemaText(0, &contents);
  return contents;
}

void MethodDescriptor::AppendSchemaText(int depth, std::string* contents) const {
  const std::string prefix(depth * 2, ' ');
  // Input and output types print fully qualified with a leading dot.
  strings::SubstituteAndAppend(contents, "$0rpc $1(.$2) returns (.$3)", prefix, name(),
                               input_type()->full_name(), output_type()->full_name());
  std::string formatted_options;
  // The options are formatted into a scratch string first, because whether the method gets a
  // braced body or ends with ";" depends on whether any option exists.
  if (FormatOptionsAsLines(depth + 1, options(), &formatted_options)) {
    // The closing brace uses the method's own prefix, so it lines up with "rpc".
    strings::SubstituteAndAppend(contents, " {\n$0$1}\n", formatted_options, prefix);
  } else {
    contents->append(";\n");
  }
}

}  // namespace wyreform
}  // namespace korvane
