/*
 * Opens a compression library at run time and hands out a table of its functions, looked up by
 * name. LoadZlib and LoadBzip2 each pass their list of names to Loaded, which keeps one table per
 * library for the life of the process.
 */
#include "pgp/format/codecs.h"

#include <dlfcn.h>

namespace pgp {
namespace {

// Opens `soname` and fills `fns` (an array of `n` function pointers) from `names`; an empty
// string when all were found, the reason otherwise.
std::string Load(const char* soname, const char* const* names, void** fns, size_t n) {
  void* lib = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* e = dlerror();
    return std::string("cannot load ") + soname + ": " + (e ? e : "not found");
  }
  for (size_t i = 0; i < n; ++i) {
    fns[i] = dlsym(lib, names[i]);
    if (!fns[i]) return std::string("cannot load ") + soname + ": it lacks " + names[i];
  }
  return "";
}

template <typename Table, size_t N>
const Table* Loaded(const char* soname, const char* const (&names)[N], std::string* why) {
  // The table is filled as a plain array of pointers, so the names must stand in the order of the
  // struct's fields; this checks only their number.
  static_assert(sizeof(Table) == N * sizeof(void*), "one name for every function");
  static Table table;
  // Statics are set up once, on the first call, so a failure is kept too: later calls give the
  // same reason without trying again.
  static const std::string error = Load(soname, names, reinterpret_cast<void**>(&table), N);
  if (error.empty()) return &table;
  if (why) *why = error;
  return nullptr;
}

}  // namespace

const Zlib* LoadZlib(std::string* why) {
  static constexpr const char* kNames[] = {"inflateInit2_", "inflate",      "inflateEnd",
                                           "deflateInit2_", "deflateBound", "deflate",
                                           "deflateEnd"};
  return Loaded<Zlib>("libz.so.1", kNames, why);
}

const Bzip2* LoadBzip2(std::string* why) {
  static constexpr const char* kNames[] = {"BZ2_bzDecompressInit", "BZ2_bzDecompress",
                                           "BZ2_bzDecompressEnd"};
  return Loaded<Bzip2>("libbz2.so.1.0", kNames, why);
}

}  // namespace pgp
