// The descriptor builder from an encoded FileDescriptorProto, as generated
// files register themselves: built directly over the generated pool (the
// program's schema files among its files, so imports resolve), through an
// encoded-descriptor database, and with placeholders for what it cannot
// find. A file that builds copies back to a proto that builds again to the
// same proto, and renders as schema text.
#include <cstdint>
#include <string>

#include "fuzz/FuzzCheck.h"
#include "korvane/wyreform/descriptor.h"
#include "korvane/wyreform/descriptor.pb.h"
#include "korvane/wyreform/descriptor_database.h"
#include "messages/upload.pb.h"

namespace {

using korvane::wyreform::DescriptorPool;
using korvane::wyreform::FileDescriptor;
using korvane::wyreform::FileDescriptorProto;

// Naming a type links its file's registration, and its imports', in.
const korvane::wyreform::Descriptor* const gLinked = wireless_pellis_zephrin::UploadResponse::descriptor();

std::string CopiedBack(const FileDescriptor& file) {
  FileDescriptorProto proto;
  file.CopyTo(&proto);
  return proto.SerializeAsString();
}

void CheckRebuilds(const FileDescriptor& file) {
  const std::string once = CopiedBack(file);
  FileDescriptorProto copy;
  FUZZ_CHECK(copy.ParseFromString(once));
  DescriptorPool again(DescriptorPool::generated_pool());
  const FileDescriptor* rebuilt = again.BuildFile(copy);
  FUZZ_CHECK(rebuilt != nullptr);
  FUZZ_CHECK(CopiedBack(*rebuilt) == once);
  file.ToSchemaText();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FileDescriptorProto proto;
  if (!proto.ParseFromArray(data, static_cast<int>(size))) return 0;

  DescriptorPool pool(DescriptorPool::generated_pool());
  const FileDescriptor* file = pool.BuildFile(proto);
  if (file != nullptr) CheckRebuilds(*file);

  DescriptorPool lenient(DescriptorPool::generated_pool());
  lenient.AllowUnknownDependencies();
  const FileDescriptor* withPlaceholders = lenient.BuildFile(proto);
  if (withPlaceholders != nullptr) {
    CopiedBack(*withPlaceholders);
    withPlaceholders->ToSchemaText();
  }

  korvane::wyreform::EncodedDescriptorDatabase database;
  if (database.Add(data, static_cast<int>(size))) {
    DescriptorPool fromDatabase(&database);
    fromDatabase.FindFileByName(proto.name());
    if (proto.message_type_size() > 0) {
      fromDatabase.FindMessageTypeByName(
          (proto.package().empty() ? "" : proto.package() + ".") + proto.message_type(0).name());
    }
  }
  return 0;
}
