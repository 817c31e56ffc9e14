// The own stream format splitter (FUZZ_ZAN) or the MPEG-2 splitter on any
// bytes behind any media header, with or without a key, the next stage
// answering full, held or refused as the input says.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "FuzzSink.h"
#include "WorkModule/Splitter/MPEG2Splitter.h"
#include "WorkModule/Splitter/ZanSplitter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Mode byte, sizes byte, 8 script bytes, 40 header bytes, then the stream.
    if (size < 50) return 0;
    const uint8_t mode = data[0];
    fuzzsink::CSink sink(data + 2, 8);
    static const uint8_t kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const _MP_DECRYPT_KEY_ key{1, 128, kKey};
#ifdef FUZZ_ZAN
    mp::CZanSplitter splitter(&sink, 0);
    (void)mode;
#else
    mp::CMPEG2Splitter splitter(&sink, 0, (mode & 1) != 0 ? 3 : 2);
#endif
    if ((mode & 2) != 0) (void)splitter.SetDcryptKey(&key);
    if ((mode & 4) != 0) (void)splitter.SetSkipType(5, 0);
    fuzzsink::DriveSplitter(&splitter, data + 10, 40, data + 50, size - 50, data[1]);
    (void)splitter.ResetSplit();
    (void)splitter.ResetModual();
    return 0;
}
