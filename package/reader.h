// The package reading shared by the plain and the signed-package reader.
#pragma once

#include <cstdint>

namespace uipack::package {

// Restores the file carried by the package at package_path, whose last
// signature_size bytes are an attached signature (0 for none), to the
// output path (the file itself, or a directory to write into under the
// stored name). The restored file replaces an existing one only once it is
// complete. 1 restored, 0 failure: null path, negative signature_size, no
// package, damaged package, unusable stored name or output path, write
// failure.
int16_t read_package(const char *package_path, const char *output_path, int32_t signature_size);

} // namespace uipack::package
