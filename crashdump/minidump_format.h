/*
 * Declares the byte layouts a minidump file is built from and the constants that tag its streams
 * and contexts. A file starts with MDRawHeader, whose directory offset leads to an array of
 * MDRawDirectory entries. Each entry names a stream by type and locates it with an
 * MDLocationDescriptor. The records of each stream in turn point at strings, memory and contexts
 * by MDRVA offsets, all 32-bit positions from the start of the file.
 */
#ifndef BRELLOW_CRASHDUMP_MINIDUMP_FORMAT_H
#define BRELLOW_CRASHDUMP_MINIDUMP_FORMAT_H

// The records of the published minidump file format, field for field, with
// 64-bit x86 CPU contexts. Every record is packed to the published layout
// and its size checked at compile time: readers elsewhere depend on these
// exact bytes.

#include <stddef.h>
#include <stdint.h>

namespace korvane_shardcatch {

// A byte offset from the start of the file; being 32 bits, it cannot address data at or past 4
// GiB, and the all-ones value is kept as the failure marker that no region may reach.
typedef uint32_t MDRVA;
constexpr MDRVA kInvalidMDRVA = 0xFFFFFFFF;

#pragma pack(push, 4)

struct MDLocationDescriptor {
  uint32_t data_size;
  MDRVA rva;
};
static_assert(sizeof(MDLocationDescriptor) == 8, "MINIDUMP_LOCATION_DESCRIPTOR");

// start_of_memory_range is an address in the dumped process; memory says where the copy of those
// bytes sits in the file.
struct MDMemoryDescriptor {
  uint64_t start_of_memory_range;
  MDLocationDescriptor memory;
};
static_assert(sizeof(MDMemoryDescriptor) == 16, "MINIDUMP_MEMORY_DESCRIPTOR");

// stream_directory_rva points at stream_count consecutive MDRawDirectory entries of 12 bytes each.
struct MDRawHeader {
  uint32_t signature;
  uint32_t version;
  uint32_t stream_count;
  MDRVA stream_directory_rva;
  uint32_t checksum;
  uint32_t time_date_stamp;
  uint64_t flags;
};
static_assert(sizeof(MDRawHeader) == 32, "MINIDUMP_HEADER");
static_assert(offsetof(MDRawHeader, flags) == 24, "MINIDUMP_HEADER");

struct MDRawDirectory {
  uint32_t stream_type;
  MDLocationDescriptor location;
};
static_assert(sizeof(MDRawDirectory) == 12, "MINIDUMP_DIRECTORY");

// The length in bytes of the UTF-16 text that follows it (no terminator
// counted); the units and a terminating zero unit come right after.
struct MDString {
  uint32_t length;
};
static_assert(sizeof(MDString) == 4, "MINIDUMP_STRING without its units");

struct MDRawThread {
  uint32_t thread_id;
  uint32_t suspend_count;
  uint32_t priority_class;
  uint32_t priority;
  uint64_t teb;
  MDMemoryDescriptor stack;
  MDLocationDescriptor thread_context;
};
static_assert(sizeof(MDRawThread) == 48, "MINIDUMP_THREAD");
static_assert(offsetof(MDRawThread, stack) == 24, "MINIDUMP_THREAD");
static_assert(offsetof(MDRawThread, thread_context) == 40, "MINIDUMP_THREAD");

struct MDVSFixedFileInfo {
  uint32_t signature;
  uint32_t struct_version;
  uint32_t file_version_hi;
  uint32_t file_version_lo;
  uint32_t product_version_hi;
  uint32_t product_version_lo;
  uint32_t file_flags_mask;
  uint32_t file_flags;
  uint32_t file_os;
  uint32_t file_type;
  uint32_t file_subtype;
  uint32_t file_date_hi;
  uint32_t file_date_lo;
};
static_assert(sizeof(MDVSFixedFileInfo) == 52, "VS_FIXEDFILEINFO");

// The 4-byte packing matters here: version_info ends at 76 and the two descriptors at 92, so under
// natural 8-byte alignment reserved0 would move to 96 and the record would grow to 112 bytes.
struct MDRawModule {
  uint64_t base_of_image;
  uint32_t size_of_image;
  uint32_t checksum;
  uint32_t time_date_stamp;
  MDRVA module_name_rva;
  MDVSFixedFileInfo version_info;
  MDLocationDescriptor cv_record;
  MDLocationDescriptor misc_record;
  uint64_t reserved0;
  uint64_t reserved1;
};
static_assert(sizeof(MDRawModule) == 108, "MINIDUMP_MODULE");
static_assert(offsetof(MDRawModule, module_name_rva) == 20, "MINIDUMP_MODULE");
static_assert(offsetof(MDRawModule, cv_record) == 76, "MINIDUMP_MODULE");
static_assert(offsetof(MDRawModule, reserved0) == 92, "MINIDUMP_MODULE");

struct MDGUID {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
};
static_assert(sizeof(MDGUID) == 16, "GUID");

// The PDB 7.0 CodeView record; the NUL-terminated file name follows.
struct MDCVInfoPDB70 {
  uint32_t cv_signature;
  MDGUID signature;
  uint32_t age;
};
static_assert(sizeof(MDCVInfoPDB70) == 24, "CV_INFO_PDB70 without its name");
constexpr uint32_t kMDCVSignaturePDB70 = 0x53445352;  // "RSDS"

// The sizes add up as 4 + 4 + 8 + 8 + 4 + 4 + 15 × 8 = 152, with the fifteen parameters filling
// the tail.
struct MDException {
  uint32_t exception_code;
  uint32_t exception_flags;
  uint64_t exception_record;
  uint64_t exception_address;
  uint32_t number_parameters;
  uint32_t unused_alignment;
  uint64_t exception_information[15];
};
static_assert(sizeof(MDException) == 152, "MINIDUMP_EXCEPTION");

// thread_context comes after the 8-byte prefix and the 152-byte exception record, at 160.
struct MDRawExceptionStream {
  uint32_t thread_id;
  uint32_t unused_alignment;
  MDException exception_record;
  MDLocationDescriptor thread_context;
};
static_assert(sizeof(MDRawExceptionStream) == 168, "MINIDUMP_EXCEPTION_STREAM");
static_assert(offsetof(MDRawExceptionStream, thread_context) == 160, "MINIDUMP_EXCEPTION_STREAM");

// The small fields pack into the first 8 bytes, so major_version sits at 8 and csd_version_rva,
// another file offset, at 24.
struct MDRawSystemInfo {
  uint16_t processor_architecture;
  uint16_t processor_level;
  uint16_t processor_revision;
  uint8_t number_of_processors;
  uint8_t product_type;
  uint32_t major_version;
  uint32_t minor_version;
  uint32_t build_number;
  uint32_t platform_id;
  MDRVA csd_version_rva;
  uint16_t suite_mask;
  uint16_t reserved2;
  uint32_t vendor_id[3];
  uint32_t version_information;
  uint32_t feature_information;
  uint32_t amd_extended_cpu_features;
};
static_assert(sizeof(MDRawSystemInfo) == 56, "MINIDUMP_SYSTEM_INFO");
static_assert(offsetof(MDRawSystemInfo, csd_version_rva) == 24, "MINIDUMP_SYSTEM_INFO");
static_assert(offsetof(MDRawSystemInfo, vendor_id) == 32, "MINIDUMP_SYSTEM_INFO");

struct MDUint128 {
  uint64_t low;
  uint64_t high;
};

// The FXSAVE-format floating-point area of the AMD64 context.
struct MDXmmSaveArea32AMD64 {
  uint16_t control_word;
  uint16_t status_word;
  uint8_t tag_word;
  uint8_t reserved1;
  uint16_t error_opcode;
  uint32_t error_offset;
  uint16_t error_selector;
  uint16_t reserved2;
  uint32_t data_offset;
  uint16_t data_selector;
  uint16_t reserved3;
  uint32_t mx_csr;
  uint32_t mx_csr_mask;
  MDUint128 float_registers[8];
  MDUint128 xmm_registers[16];
  uint8_t reserved4[96];
};
static_assert(sizeof(MDXmmSaveArea32AMD64) == 512, "XMM_SAVE_AREA32");
static_assert(offsetof(MDXmmSaveArea32AMD64, mx_csr) == 24, "XMM_SAVE_AREA32");
static_assert(offsetof(MDXmmSaveArea32AMD64, float_registers) == 32, "XMM_SAVE_AREA32");
static_assert(offsetof(MDXmmSaveArea32AMD64, xmm_registers) == 160, "XMM_SAVE_AREA32");

// Six 8-byte home slots fill the first 48 bytes, then the flags, MXCSR, the six segment selectors
// and eflags reach 72; six debug registers bring rax to 120, and sixteen general registers put rip
// at 248.
struct MDRawContextAMD64 {
  uint64_t p1_home;
  uint64_t p2_home;
  uint64_t p3_home;
  uint64_t p4_home;
  uint64_t p5_home;
  uint64_t p6_home;
  uint32_t context_flags;
  uint32_t mx_csr;
  uint16_t cs;
  uint16_t ds;
  uint16_t es;
  uint16_t fs;
  uint16_t gs;
  uint16_t ss;
  uint32_t eflags;
  uint64_t dr0;
  uint64_t dr1;
  uint64_t dr2;
  uint64_t dr3;
  uint64_t dr6;
  uint64_t dr7;
  uint64_t rax;
  uint64_t rcx;
  uint64_t rdx;
  uint64_t rbx;
  uint64_t rsp;
  uint64_t rbp;
  uint64_t rsi;
  uint64_t rdi;
  uint64_t r8;
  uint64_t r9;
  uint64_t r10;
  uint64_t r11;
  uint64_t r12;
  uint64_t r13;
  uint64_t r14;
  uint64_t r15;
  uint64_t rip;
  MDXmmSaveArea32AMD64 flt_save;
  // 26 vector registers of 16 bytes end at 1184, and six 8-byte control and branch fields end the
  // context at 1232.
  MDUint128 vector_register[26];
  uint64_t vector_control;
  uint64_t debug_control;
  uint64_t last_branch_to_rip;
  uint64_t last_branch_from_rip;
  uint64_t last_exception_to_rip;
  uint64_t last_exception_from_rip;
};
static_assert(sizeof(MDRawContextAMD64) == 1232, "CONTEXT (AMD64)");
static_assert(offsetof(MDRawContextAMD64, context_flags) == 48, "CONTEXT (AMD64)");
static_assert(offsetof(MDRawContextAMD64, eflags) == 68, "CONTEXT (AMD64)");
static_assert(offsetof(MDRawContextAMD64, rax) == 120, "CONTEXT (AMD64)");
static_assert(offsetof(MDRawContextAMD64, rip) == 248, "CONTEXT (AMD64)");
static_assert(offsetof(MDRawContextAMD64, flt_save) == 256, "CONTEXT (AMD64)");
static_assert(offsetof(MDRawContextAMD64, vector_register) == 768, "CONTEXT (AMD64)");

#pragma pack(pop)

constexpr uint32_t kMDHeaderSignature = 0x504D444D;  // "MDMP"
constexpr uint32_t kMDHeaderVersion = 0xA793;

// The standard streams use small numbers; the Linux-specific ones share the high half 0x4B76 and
// differ only in the low half.
enum MDStreamType : uint32_t {
  kMDThreadListStream = 3,
  kMDModuleListStream = 4,
  kMDExceptionStream = 6,
  kMDSystemInfoStream = 7,
  kMDLinuxCpuInfo = 0x4B760003,
  kMDLinuxProcStatus = 0x4B760004,
  kMDLinuxLsbRelease = 0x4B760005,
  kMDLinuxCmdLine = 0x4B760006,
  kMDLinuxEnviron = 0x4B760007,
  kMDLinuxAuxv = 0x4B760008,
  kMDLinuxMaps = 0x4B760009,
};

constexpr uint16_t kMDCpuArchitectureAMD64 = 9;
constexpr uint32_t kMDOSLinux = 0x8201;

// The part flags are ORed onto the AMD64 base bit, so a context holding all four parts carries
// 0x0010000F.
constexpr uint32_t kMDContextAMD64 = 0x00100000;
constexpr uint32_t kMDContextAMD64Control = kMDContextAMD64 | 0x1;
constexpr uint32_t kMDContextAMD64Integer = kMDContextAMD64 | 0x2;
constexpr uint32_t kMDContextAMD64Segments = kMDContextAMD64 | 0x4;
constexpr uint32_t kMDContextAMD64FloatingPoint = kMDContextAMD64 | 0x8;

}  // namespace korvane_shardcatch

#endif
