/*
 * Implements several sources of FileDescriptorProtos behind one lookup interface. DatabaseIndex
 * maps file names, top-level symbols and extensions with a fully qualified extendee to a stored
 * value. SimpleDescriptorDatabase stores pointers to protos it owns and copies them out.
 * EncodedDescriptorDatabase stores pointer-and-size pairs of serialized bytes and parses them on
 * each lookup. DescriptorPoolDatabase turns an already built pool's files back into proto form,
 * and MergedDescriptorDatabase asks its sources in order, so that an earlier source's file hides a
 * later one of the same name.
 */
#include "korvane/wyreform/descriptor_database.h"

#include <cstring>
#include <set>

#include "korvane/wyreform/descriptor.pb.h"
#include "korvane/wyreform/io/coded_stream.h"
#include "korvane/wyreform/stubs/common.h"

namespace korvane {
namespace wyreform {

DescriptorDatabase::~DescriptorDatabase() {}

// The base database cannot list extensions, so it reports failure and leaves the output untouched;
// subclasses that keep an index override this.
bool DescriptorDatabase::FindAllExtensionNumbers(const std::string&, std::vector<int>*) {
  return false;
}

// ===========================================================================

namespace {

// True when `name` lies in the scope `scope` or is the scope itself.
bool IsSubSymbol(const std::string& scope, const std::string& name) {
  // A plain prefix test is not enough: "a.b" is a prefix of "a.bc", but the byte after the scope
  // there is 'c', not '.', so "a.bc" is not inside "a.b".
  return name == scope ||
         (name.size() > scope.size() && name.compare(0, scope.size(), scope) == 0 &&
          name[scope.size()] == '.');
}

// Accepts only ASCII letters, digits, '_' and '.'; any other byte, such as a space or '-', rejects
// the whole name.
bool ValidateSymbolName(const std::string& name) {
  for (char c : name) {
    if (c != '.' && c != '_' && (c < '0' || c > '9') && (c < 'A' || c > 'Z') &&
        (c < 'a' || c > 'z')) {
      return false;
    }
  }
  return true;
}

}  // namespace

template <typename Value>
bool DatabaseIndex<Value>::AddFile(const FileDescriptorProto& file, Value value) {
  // The file name is claimed first, so a second file with the same name fails before any of its
  // symbols are examined.
  if (!by_name_.emplace(file.name(), value).second) {
    WYREFORM_LOG(ERROR) << "File already exists in database: " << file.name();
    return false;
  }

  // Builds the qualifying prefix: package "foo.bar" and message "Baz" give "foo.bar.Baz", while an
  // empty package gives just "Baz" with no leading dot.
  std::string path = file.package();
  if (!path.empty()) path += '.';

  // Only top-level names are indexed; nested messages and enums are found later through their
  // enclosing message, but extensions declared inside messages still need their own entries, hence
  // the recursive walk.
  for (int i = 0; i < file.message_type_size(); ++i) {
    if (!AddSymbol(path + file.message_type(i).name(), value)) return false;
    if (!AddNestedExtensions(file.message_type(i), value)) return false;
  }
  for (int i = 0; i < file.enum_type_size(); ++i) {
    if (!AddSymbol(path + file.enum_type(i).name(), value)) return false;
  }
  // A top-level extension is both a symbol in the file's scope and an entry keyed by its extendee,
  // so it is indexed twice.
  for (int i = 0; i < file.extension_size(); ++i) {
    if (!AddSymbol(path + file.extension(i).name(), value)) return false;
    if (!AddExtension(file.extension(i), value)) return false;
  }
  for (int i = 0; i < file.service_size(); ++i) {
    if (!AddSymbol(path + file.service(i).name(), value)) return false;
  }
  return true;
}

template <typename Value>
bool DatabaseIndex<Value>::AddSymbol(const std::string& name, Value value) {
  if (!ValidateSymbolName(name)) {
    WYREFORM_LOG(ERROR) << "Invalid symbol name: " << name;
    return false;
  }

  // "." sorts before every other byte a name may hold, so everything inside a
  // scope sorts right after it: the neighbour on each side is enough to find
  // a clash with an enclosing or an enclosed name.
  typename std::map<std::string, Value>::iterator iter = FindLastLessOrEqual(name);
  // Traced with "foo.Bar" already indexed: adding "foo.Bar.Baz" finds "foo.Bar" here as the last
  // name not greater than it, and IsSubSymbol rejects it. Adding "foo.Bar" again is rejected the
  // same way, because an exact match also counts.
  if (iter != by_symbol_.end()) {
    if (IsSubSymbol(iter->first, name)) {
      WYREFORM_LOG(ERROR) << "Symbol name \"" << name
                          << "\" conflicts with the existing symbol \"" << iter->first << "\".";
      return false;
    }
    // Moves to the first stored name greater than the new one, the only place an enclosed name
    // could sit.
    ++iter;
  } else {
    // No stored name is less than or equal to the new one, so the first stored name is the only
    // candidate for an enclosed clash.
    iter = by_symbol_.begin();
  }
  // With "foo.Bar" stored, adding "foo" lands here with iter on "foo.Bar", and IsSubSymbol("foo",
  // "foo.Bar") is true, so the enclosing name is refused.
  if (iter != by_symbol_.end() && IsSubSymbol(name, iter->first)) {
    WYREFORM_LOG(ERROR) << "Symbol name \"" << name << "\" conflicts with the existing symbol \""
                        << iter->first << "\".";
    return false;
  }
  // iter already points at the successor of the new name, which is the position emplace_hint
  // expects.
  by_symbol_.emplace_hint(iter, name, value);
  return true;
}

template <typename Value>
bool DatabaseIndex<Value>::AddNestedExtensions(const DescriptorProto& message_type,
                                               Value value) {
  for (int i = 0; i < message_type.nested_type_size(); ++i) {
    if (!AddNestedExtensions(message_type.nested_type(i), value)) return false;
  }
  for (int i = 0; i < message_type.extension_size(); ++i) {
    if (!AddExtension(message_type.extension(i), value)) return false;
  }
  return true;
}

template <typename Value>
bool DatabaseIndex<Value>::AddExtension(const FieldDescriptorProto& field, Value value) {
  // Only a fully qualified extendee can be indexed without resolving it.
  if (field.extendee().empty() || field.extendee()[0] != '.') return true;
  // Strips the leading '.', so extendee ".foo.Bar" with number 100 is keyed as ("foo.Bar", 100),
  // matching the unqualified names callers pass to FindExtension.
  if (!by_extension_.emplace(std::make_pair(field.extendee().substr(1), field.number()), value)
           .second) {
    WYREFORM_LOG(ERROR) << "Extension conflicts with extension already in database: extend "
                        << field.extendee() << " { " << field.name() << " = " << field.number()
                        << " }";
    return false;
  }
  return true;
}

template <typename Value>
Value DatabaseIndex<Value>::FindFile(const std::string& filename) {
  auto iter = by_name_.find(filename);
  // A miss yields a value-initialized Value: nullptr for the proto pointer, or {nullptr, 0} for
  // the encoded pair, which callers test for.
  return iter == by_name_.end() ? Value() : iter->second;
}

template <typename Value>
Value DatabaseIndex<Value>::FindSymbol(const std::string& name) {
  auto iter = FindLastLessOrEqual(name);
  // A nested name resolves through its top-level scope: "foo.Bar.Inner" finds "foo.Bar" as the
  // last name not greater than it and returns that file's value.
  return iter != by_symbol_.end() && IsSubSymbol(iter->first, name) ? iter->second : Value();
}

template <typename Value>
Value DatabaseIndex<Value>::FindExtension(const std::string& containing_type, int field_number) {
  auto iter = by_extension_.find(std::make_pair(containing_type, field_number));
  return iter == by_extension_.end() ? Value() : iter->second;
}

template <typename Value>
bool DatabaseIndex<Value>::ListExtensionNumbers(const std::string& containing_type,
                                                std::vector<int>* output) {
  bool success = false;
  // Keys are ordered by type and then by number, so this walks the type's entries in ascending
  // number order and stops at the first key for another type. It returns false when none are
  // found.
  for (auto iter = by_extension_.lower_bound(std::make_pair(containing_type, 0));
       iter != by_extension_.end() && iter->first.first == containing_type; ++iter) {
    output->push_back(iter->first.second);
    success = true;
  }
  return success;
}

template <typename Value>
typename std::map<std::string, Value>::iterator DatabaseIndex<Value>::FindLastLessOrEqual(
    const std::string& name) {
  // upper_bound gives the first name strictly greater, so the element before it is the last one
  // less than or equal to name; when that first greater name is begin, there is none and end() is
  // returned.
  auto iter = by_symbol_.upper_bound(name);
  if (iter == by_symbol_.begin()) return by_symbol_.end();
  return --iter;
}

// The two Value types used by the databases below are instantiated here, since the template
// members are defined only in this file.
template class DatabaseIndex<const FileDescriptorProto*>;
template class DatabaseIndex<std::pair<const void*, int>>;

// ===========================================================================

SimpleDescriptorDatabase::SimpleDescriptorDatabase() {}

SimpleDescriptorDatabase::~SimpleDescriptorDatabase() {
  // Every proto passed to AddOwned, directly or through Add, is freed here, whether or not it was
  // indexed.
  for (const FileDescriptorProto* file : files_to_delete_) delete file;
}

bool SimpleDescriptorDatabase::Add(const FileDescriptorProto& file) {
  // The caller keeps its own proto; the database indexes and later frees this heap copy.
  FileDescriptorProto* new_file = new FileDescriptorProto;
  new_file->CopyFrom(file);
  return AddOwned(new_file);
}

bool SimpleDescriptorDatabase::AddOwned(const FileDescriptorProto* file) {
  // Recorded for deletion before indexing, so ownership passes even when AddFile reports a clash.
  files_to_delete_.push_back(file);
  return index_.AddFile(*file, file);
}

bool SimpleDescriptorDatabase::FindFileByName(const std::string& filename,
                                              FileDescriptorProto* output) {
  return MaybeCopy(index_.FindFile(filename), output);
}

bool SimpleDescriptorDatabase::FindFileContainingSymbol(const std::string& symbol_name,
                                                        FileDescriptorProto* output) {
  return MaybeCopy(index_.FindSymbol(symbol_name), output);
}

bool SimpleDescriptorDatabase::FindFileContainingExtension(const std::string& containing_type,
                                                           int field_number,
                                                           FileDescriptorProto* output) {
  return MaybeCopy(index_.FindExtension(containing_type, field_number), output);
}

bool SimpleDescriptorDatabase::FindAllExtensionNumbers(const std::string& extendee_type,
                                                       std::vector<int>* output) {
  return index_.ListExtensionNumbers(extendee_type, output);
}

bool SimpleDescriptorDatabase::MaybeCopy(const FileDescriptorProto* file,
                                         FileDescriptorProto* output) {
  // A null pointer is the index's miss value; the output stays untouched, as the interface
  // requires.
  if (file == nullptr) return false;
  output->CopyFrom(*file);
  return true;
}

// ===========================================================================

EncodedDescriptorDatabase::EncodedDescriptorDatabase() {}

EncodedDescriptorDatabase::~EncodedDescriptorDatabase() {
  // Only blocks allocated by AddWithCopy are freed; bytes passed straight to Add remain the
  // caller's.
  for (void* block : files_to_delete_) ::operator delete(block);
}

bool EncodedDescriptorDatabase::Add(const void* encoded_file_descriptor, int size) {
  FileDescriptorProto file;
  // Parsed only to learn the names to index; this temporary proto is discarded and the index keeps
  // just the pointer and size.
  if (!file.ParseFromArray(encoded_file_descriptor, size)) {
    WYREFORM_LOG(ERROR) << "Invalid file descriptor data passed to EncodedDescriptorDatabase::Add().";
    return false;
  }
  // Later lookups reparse these same bytes, so they must outlive the database.
  return index_.AddFile(file, std::make_pair(encoded_file_descriptor, size));
}

bool EncodedDescriptorDatabase::AddWithCopy(const void* encoded_file_descriptor, int size) {
  // Allocates at least one byte, so a zero size still yields a distinct block that the destructor
  // can free.
  void* copy = ::operator new(size > 0 ? static_cast<size_t>(size) : 1);
  if (size > 0) std::memcpy(copy, encoded_file_descriptor, static_cast<size_t>(size));
  // Recorded before Add, so the copy is freed even if parsing or indexing fails.
  files_to_delete_.push_back(copy);
  return Add(copy, size);
}

bool EncodedDescriptorDatabase::FileNameForSymbol(const std::string& symbol_name,
                                                  std::string* output) {
  EncodedFile encoded_file = index_.FindSymbol(symbol_name);
  if (encoded_file.first == nullptr) return false;

  // The name is field 1 and normally comes first, so the whole file need not
  // be parsed.
  io::CodedInputStream input(static_cast<const uint8_t*>(encoded_file.first),
                             encoded_file.second);
  // A tag packs field number and wire type as (number << 3) | type; field 1 with the
  // length-delimited type 2 gives (1 << 3) | 2 = 10.
  const uint32_t kNameTag = 10;
  // Only the first tag is read; if it is not the name, the code below falls back to a full parse
  // rather than skipping fields.
  if (input.ReadTag() == kNameTag) {
    uint32_t length;
    return input.ReadVarint32(&length) && input.ReadString(output, static_cast<int>(length));
  }

  // Reached when the name is not the first field; parsing the whole file still finds it.
  FileDescriptorProto file_proto;
  if (!file_proto.ParseFromArray(encoded_file.first, encoded_file.second)) return false;
  *output = file_proto.name();
  return true;
}

bool EncodedDescriptorDatabase::FindFileByName(const std::string& filename,
                                               FileDescriptorProto* output) {
  return MaybeParse(index_.FindFile(filename), output);
}

bool EncodedDescriptorDatabase::FindFileContainingSymbol(const std::string& symbol_name,
                                                         FileDescriptorProto* output) {
  return MaybeParse(index_.FindSymbol(symbol_name), output);
}

bool EncodedDescriptorDatabase::FindFileContainingExtension(const std::string& containing_type,
                                                            int field_number,
                                                            FileDescriptorProto* output) {
  return MaybeParse(index_.FindExtension(containing_type, field_number), output);
}

bool EncodedDescriptorDatabase::FindAllExtensionNumbers(const std::string& extendee_type,
                                                        std::vector<int>* output) {
  return index_.ListExtensionNumbers(extendee_type, output);
}

bool EncodedDescriptorDatabase::MaybeParse(EncodedFile encoded_file, FileDescriptorProto* output) {
  if (encoded_file.first == nullptr) return false;
  return output->ParseFromArray(encoded_file.first, encoded_file.second);
}

// ===========================================================================

DescriptorPoolDatabase::DescriptorPoolDatabase(const DescriptorPool& pool) : pool_(pool) {}

DescriptorPoolDatabase::~DescriptorPoolDatabase() {}

bool DescriptorPoolDatabase::FindFileByName(const std::string& filename,
                                            FileDescriptorProto* output) {
  const FileDescriptor* file = pool_.FindFileByName(filename);
  if (file == nullptr) return false;
  // Cleared first so that no fields left in the output from an earlier use mix with the copied
  // file.
  output->Clear();
  file->CopyTo(output);
  return true;
}

bool DescriptorPoolDatabase::FindFileContainingSymbol(const std::string& symbol_name,
                                                      FileDescriptorProto* output) {
  const FileDescriptor* file = pool_.FindFileContainingSymbol(symbol_name);
  if (file == nullptr) return false;
  output->Clear();
  file->CopyTo(output);
  return true;
}

bool DescriptorPoolDatabase::FindFileContainingExtension(const std::string& containing_type,
                                                         int field_number,
                                                         FileDescriptorProto* output) {
  // The extendee must be a message type already built in the pool; otherwise there is nothing to
  // search.
  const Descriptor* extendee = pool_.FindMessageTypeByName(containing_type);
  if (extendee == nullptr) return false;
  const FieldDescriptor* extension = pool_.FindExtensionByNumber(extendee, field_number);
  if (extension == nullptr) return false;
  output->Clear();
  extension->file()->CopyTo(output);
  return true;
}

bool DescriptorPoolDatabase::FindAllExtensionNumbers(const std::string& extendee_type,
                                                     std::vector<int>* output) {
  const Descriptor* extendee = pool_.FindMessageTypeByName(extendee_type);
  if (extendee == nullptr) return false;
  std::vector<const FieldDescriptor*> extensions;
  pool_.FindAllExtensions(extendee, &extensions);
  // Returns true whenever the type exists, even if it has no extensions and nothing is appended.
  for (const FieldDescriptor* extension : extensions) output->push_back(extension->number());
  return true;
}

// ===========================================================================

MergedDescriptorDatabase::MergedDescriptorDatabase(DescriptorDatabase* source1,
                                                   DescriptorDatabase* source2) {
  sources_.push_back(source1);
  sources_.push_back(source2);
}

MergedDescriptorDatabase::MergedDescriptorDatabase(
    const std::vector<DescriptorDatabase*>& sources)
    : sources_(sources) {}

MergedDescriptorDatabase::~MergedDescriptorDatabase() {}

bool MergedDescriptorDatabase::FindFileByName(const std::string& filename,
                                              FileDescriptorProto* output) {
  for (DescriptorDatabase* source : sources_) {
    // Stops at the first source that knows the file, so a later source's file of the same name is
    // never seen.
    if (source->FindFileByName(filename, output)) return true;
  }
  return false;
}

bool MergedDescriptorDatabase::FindFileContainingSymbol(const std::string& symbol_name,
                                                        FileDescriptorProto* output) {
  for (size_t i = 0; i < sources_.size(); ++i) {
    // Source i found the symbol, so none of sources 0..i-1 did; if one of them has a file with
    // this name, that file hides the hit and the symbol counts as not found.
    if (sources_[i]->FindFileContainingSymbol(symbol_name, output)) {
      // An earlier source's file of the same name hides the one found.
      FileDescriptorProto temp;
      for (size_t j = 0; j < i; ++j) {
        // temp is used so that the check does not overwrite the file already found in output.
        if (sources_[j]->FindFileByName(output->name(), &temp)) return false;
      }
      return true;
    }
  }
  return false;
}

bool MergedDescriptorDatabase::FindFileContainingExtension(const std::string& containing_type,
                                                           int field_number,
                                                           FileDescriptorProto* output) {
  for (size_t i = 0; i < sources_.size(); ++i) {
    if (sources_[i]->FindFileContainingExtension(containing_type, field_number, output)) {
      // Same hiding rule as for symbols: a same-named file in an earlier source makes this hit
      // invisible.
      FileDescriptorProto temp;
      for (size_t j = 0; j < i; ++j) {
        if (sources_[j]->FindFileByName(output->name(), &temp)) return false;
      }
      return true;
    }
  }
  return false;
}

bool MergedDescriptorDatabase::FindAllExtensionNumbers(const std::string& extendee_type,
                                                       std::vector<int>* output) {
  // The set removes numbers reported by several sources and sorts them: sources reporting {5, 3}
  // and {3, 7} yield 3, 5, 7.
  std::set<int> merged_results;
  std::vector<int> results;
  bool success = false;
  for (DescriptorDatabase* source : sources_) {
    results.clear();
    if (source->FindAllExtensionNumbers(extendee_type, &results)) {
      merged_results.insert(results.begin(), results.end());
      success = true;
    }
  }
  // Appends rather than replaces, so numbers already in output are kept; success means at least
  // one source answered.
  output->insert(output->end(), merged_results.begin(), merged_results.end());
  return success;
}

}  // namespace wyreform
}  // namespace korvane
