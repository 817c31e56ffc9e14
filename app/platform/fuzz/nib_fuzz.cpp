// Interface files from arbitrary bytes: the loader either builds objects or
// throws NibError, and never reads or writes out of bounds.
#include <cstddef>
#include <cstdint>
#include <string>

#include <orvo/base/RunLoop.h>
#include <orvo/ui/Nib.h>
#include <orvo/ui/ViewController.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool once = [] {
        orvo::base::RunLoop::main().bindToCurrentThread();
        return true;
    }();
    (void)once;
    std::string text(reinterpret_cast<const char*>(data), size);
    auto owner = orvo::base::make<orvo::ui::ViewController>();
    try {
        orvo::ui::nib::loadText(text, owner, "Fuzz");
    } catch (const orvo::ui::NibError&) {
    }
    orvo::base::RunLoop::main().drain();
    return 0;
}
