/*
 * Finds start codes in a byte stream and groups the units between them, first into coded pictures,
 * then with paired fields joined. Each level scans its part of the bytes again through
 * FindNalUnits, whose offsets are relative to the pointer it was given, so SplitAccessUnits adds
 * the picture's start back. The results are offsets into the caller's buffer, not copies.
 */
#include "annexb.h"

#include <cstring>

#include "syntax.h"

namespace h264dec {

namespace {

// Expects p at a start code: a third byte of 1 means 00 00 01, anything else is taken as the
// four-byte form.
size_t StartCodeLength(const uint8_t* p) {
    return p[2] == 1 ? 3 : 4;
}

}  // namespace

std::vector<Span> FindNalUnits(const uint8_t* data, size_t size) {
    std::vector<size_t> starts;
    // Start codes from each zero byte on: the search for a zero is the
    // library's, many bytes at a time.
    size_t i = 0;
    while (i + 3 <= size) {
        // The search ends two bytes before the end of the data, so a hit can be tested with the
        // two bytes after it.
        const void* zero = std::memchr(data + i, 0, size - 2 - i);
        if (zero == nullptr) break;
        i = static_cast<size_t>(static_cast<const uint8_t*>(zero) - data);
        if (data[i + 1] == 0 && data[i + 2] == 1) {
            // A zero just ahead belongs to the code: for 00 00 00 01 at offset 10 the match is at
            // 11 and 10 is stored.
            starts.push_back(i > 0 && data[i - 1] == 0 ? i - 1 : i);
            i += 3;
        } else {
            ++i;
        }
    }
    std::vector<Span> out;
    for (size_t k = 0; k < starts.size(); ++k) {
        const size_t end = k + 1 < starts.size() ? starts[k + 1] : size;
        // A start code with nothing behind it is dropped, so NalType has a header byte to read.
        if (end > starts[k] + StartCodeLength(data + starts[k])) {
            out.push_back({starts[k], end});
        }
    }
    return out;
}

int NalType(const uint8_t* data, const Span& nal) {
    return data[nal.begin + StartCodeLength(data + nal.begin)] & 0x1F;
}

std::vector<Span> SplitPictures(const uint8_t* data, size_t size) {
    std::vector<Span> units;
    bool have_slice = false;
    size_t unit_start = 0;
    bool open = false;
    for (const Span& nal : FindNalUnits(data, size)) {
        const int type = NalType(data, nal);
        const size_t header = nal.begin + StartCodeLength(data + nal.begin);
        const bool slice = type == 1 || type == 5;
        // first_mb_in_slice is an Exp-Golomb code, where 0 is a single 1 bit: the top bit of the
        // byte after the header.
        const bool first_mb_zero = slice && header + 1 < nal.end && (data[header + 1] & 0x80) != 0;
        const bool starts_unit = have_slice && ((slice && first_mb_zero) || type == 6 ||
                                                type == 7 || type == 8 || type == 9);
        if (!open) {
            unit_start = nal.begin;
            open = true;
        } else if (starts_unit) {
            units.push_back({unit_start, nal.begin});
            unit_start = nal.begin;
            // Cleared for the new picture; the line below sets it again when this unit is itself a
            // slice.
            have_slice = false;
        }
        have_slice = have_slice || slice;
    }
    if (open) {
        units.push_back({unit_start, size});
    }
    return units;
}

std::vector<Span> SplitAccessUnits(const uint8_t* data, size_t size) {
    std::vector<Span> units;
    ParameterSets sets;
    // The first field of the last unit while its pair may still come.
    bool open_field = false;
    SliceStart first{};
    for (const Span& picture : SplitPictures(data, size)) {
        bool have_slice = false;
        SliceStart start{};
        bool read = false;
        for (const Span& nal : FindNalUnits(data + picture.begin, picture.end - picture.begin)) {
            const size_t at = picture.begin + nal.begin;
            const size_t header = at + StartCodeLength(data + at);
            const size_t length = picture.begin + nal.end - header;
            const int type = data[header] & 0x1F;
            if (type == 7 || type == 8) {
                // Sets carry over from picture to picture, so a slice can name one sent much
                // earlier.
                sets.Add(data + header, length);
            } else if ((type == 1 || type == 5) && !have_slice) {
                have_slice = true;
                Bits b(data + header, length);
                read = ReadSliceStart(&b, sets, &start);
            }
        }
        // The field of the other parity with the same frame_num completes
        // the frame of the first.
        const bool second = open_field && read && start.field && start.bottom != first.bottom &&
                            start.frameNum == first.frameNum;
        if (second) {
            // Pictures lie end to end, so moving the end takes in the whole second field. A third
            // field then starts a new unit.
            units.back().end = picture.end;
            open_field = false;
            continue;
        }
        units.push_back(picture);
        open_field = read && start.field;
        first = start;
    }
    return units;
}

}  // namespace h264dec
