// Sources of schema files in their message form, from which a DescriptorPool
// builds the files it does not hold yet.

#ifndef KORVANE_WYREFORM_DESCRIPTOR_DATABASE_H__
#define KORVANE_WYREFORM_DESCRIPTOR_DATABASE_H__

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "korvane/wyreform/descriptor.h"

namespace korvane {
namespace wyreform {

// Each lookup returns true and fills its output when the database has an
// answer; otherwise the output is left untouched.
class DescriptorDatabase {
 public:
  DescriptorDatabase() {}
  virtual ~DescriptorDatabase();

  virtual bool FindFileByName(const std::string& filename, FileDescriptorProto* output) = 0;
  // symbol_name is fully qualified, without a leading ".".
  virtual bool FindFileContainingSymbol(const std::string& symbol_name,
                                        FileDescriptorProto* output) = 0;
  virtual bool FindFileContainingExtension(const std::string& containing_type, int field_number,
                                           FileDescriptorProto* output) = 0;
  // Appends the numbers of every known extension of the type.
  virtual bool FindAllExtensionNumbers(const std::string& extendee_type,
                                       std::vector<int>* output);

 private:
  DescriptorDatabase(const DescriptorDatabase&) = delete;
  DescriptorDatabase& operator=(const DescriptorDatabase&) = delete;
};

// The index shared with EncodedDescriptorDatabase: files by name, top-level
// symbols and extensions with a fully qualified extendee. Nested names are
// found through their top-level enclosing symbol.
template <typename Value>
class DatabaseIndex {
 public:
  bool AddFile(const FileDescriptorProto& file, Value value);
  bool AddSymbol(const std::string& name, Value value);
  bool AddExtension(const FieldDescriptorProto& field, Value value);

  Value FindFile(const std::string& filename);
  Value FindSymbol(const std::string& name);
  Value FindExtension(const std::string& containing_type, int field_number);
  bool ListExtensionNumbers(const std::string& containing_type, std::vector<int>* output);

 private:
  bool AddNestedExtensions(const DescriptorProto& message_type, Value value);
  typename std::map<std::string, Value>::iterator FindLastLessOrEqual(const std::string& name);

  std::map<std::string, Value> by_name_;
  std::map<std::string, Value> by_symbol_;
  std::map<std::pair<std::string, int>, Value> by_extension_;
};

// Holds copies of FileDescriptorProtos.
class SimpleDescriptorDatabase : public DescriptorDatabase {
 public:
  SimpleDescriptorDatabase();
  ~SimpleDescriptorDatabase() override;

  // Indexes a copy of the file; false when its name, a symbol or an extension
  // clashes with one already indexed.
  bool Add(const FileDescriptorProto& file);
  // Takes ownership of the file even when indexing fails.
  bool AddOwned(const FileDescriptorProto* file);

  bool FindFileByName(const std::string& filename, FileDescriptorProto* output) override;
  bool FindFileContainingSymbol(const std::string& symbol_name,
                                FileDescriptorProto* output) override;
  bool FindFileContainingExtension(const std::string& containing_type, int field_number,
                                   FileDescriptorProto* output) override;
  bool FindAllExtensionNumbers(const std::string& extendee_type,
                               std::vector<int>* output) override;

 private:
  bool MaybeCopy(const FileDescriptorProto* file, FileDescriptorProto* output);

  DatabaseIndex<const FileDescriptorProto*> index_;
  std::vector<const FileDescriptorProto*> files_to_delete_;
};

// Indexes encoded FileDescriptorProtos in place and parses a file only when it
// is asked for. The generated pool's database is one of these.
class EncodedDescriptorDatabase : public DescriptorDatabase {
 public:
  EncodedDescriptorDatabase();
  ~EncodedDescriptorDatabase() override;

  // The bytes are not copied: they must stay valid and unchanged for the life
  // of the database.
  bool Add(const void* encoded_file_descriptor, int size);
  bool AddWithCopy(const void* encoded_file_descriptor, int size);

  // The name of the file holding the symbol, without parsing the whole file
  // when its name comes first.
  bool FileNameForSymbol(const std::string& symbol_name, std::string* output);

  bool FindFileByName(const std::string& filename, FileDescriptorProto* output) override;
  bool FindFileContainingSymbol(const std::string& symbol_name,
                                FileDescriptorProto* output) override;
  bool FindFileContainingExtension(const std::string& containing_type, int field_number,
                                   FileDescriptorProto* output) override;
  bool FindAllExtensionNumbers(const std::string& extendee_type,
                               std::vector<int>* output) override;

 private:
  typedef std::pair<const void*, int> EncodedFile;

  bool MaybeParse(EncodedFile encoded_file, FileDescriptorProto* output);

  DatabaseIndex<EncodedFile> index_;
  std::vector<void*> files_to_delete_;
};

// Answers from the built files of an existing pool.
class DescriptorPoolDatabase : public DescriptorDatabase {
 public:
  explicit DescriptorPoolDatabase(const DescriptorPool& pool);
  ~DescriptorPoolDatabase() override;

  bool FindFileByName(const std::string& filename, FileDescriptorProto* output) override;
  bool FindFileContainingSymbol(const std::string& symbol_name,
                                FileDescriptorProto* output) override;
  bool FindFileContainingExtension(const std::string& containing_type, int field_number,
                                   FileDescriptorProto* output) override;
  bool FindAllExtensionNumbers(const std::string& extendee_type,
                               std::vector<int>* output) override;

 private:
  const DescriptorPool& pool_;
};

// Asks its sources in order; a file found in a later source is hidden by a
// file of the same name in an earlier one.
class MergedDescriptorDatabase : public DescriptorDatabase {
 public:
  MergedDescriptorDatabase(DescriptorDatabase* source1, DescriptorDatabase* source2);
  explicit MergedDescriptorDatabase(const std::vector<DescriptorDatabase*>& sources);
  ~MergedDescriptorDatabase() override;

  bool FindFileByName(const std::string& filename, FileDescriptorProto* output) override;
  bool FindFileContainingSymbol(const std::string& symbol_name,
                                FileDescriptorProto* output) override;
  bool FindFileContainingExtension(const std::string& containing_type, int field_number,
                                   FileDescriptorProto* output) override;
  // The union of every source's numbers, each once, in ascending order.
  bool FindAllExtensionNumbers(const std::string& extendee_type,
                               std::vector<int>* output) override;

 private:
  std::vector<DescriptorDatabase*> sources_;
};

}  // namespace wyreform
}  // namespace korvane

#endif  // KORVANE_WYREFORM_DESCRIPTOR_DATABASE_H__
