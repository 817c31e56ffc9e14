// Installs the log capture for every suite of the binary.
#include "store_support.h"

namespace {

const ::testing::Environment* const kCapture = [] {
    auto* capture = new storetest::LogCapture();
    storetest::LogCapture::Instance() = capture;
    return ::testing::AddGlobalTestEnvironment(capture);
}();

}  // namespace
