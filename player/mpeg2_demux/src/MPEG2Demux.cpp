/*
 * Splits an MPEG program or transport stream into PES payload pieces without copying payload or
 * allocating memory. The process call walks the input packet by packet; a packet either updates
 * the program and stream tables (maps, PAT, PMT, clocks) or yields a piece, which is completed
 * from those tables and goes to the callback or the record. State lives in the caller's block, so
 * the order is: ask for its size, create, then process. Payload comes out only for streams that a
 * map or PMT has already declared. Partial packets are not stored, so unconsumed bytes must be
 * given again ahead of the next data.
 */
#include <mpeg2demux/MPEG2Demux.h>

#include <cstdio>
#include <cstring>

#include <mpeg2demux/PrivateDescriptor.h>
#include <xzcp/XZ_CrossPlatform.h>

namespace mp {
namespace {

constexpr uint32_t kTsPacket = 188;
// Keeps a program index at 0xFFFE or less, so that it fits the high 16 bits of nIndex.
constexpr uint32_t kMaxPrograms = 0xFFFF;
constexpr uint32_t kMaxStreams = 65;

// One elementary stream: 84 bytes.
struct StreamRec {
    uint32_t type;
    uint32_t id;  // stream id (program stream) or PID (transport stream)
    // In a transport stream the stamps stay for the whole PES packet, so several pieces can carry
    // the same PTS.
    uint32_t pts;
    uint32_t dts;
    uint32_t pesLeft;  // transport stream: payload bytes of the PES packet still to come
    // Flags of the piece being handed out: bit 0 frame complete, bit 1 nFlagA, bit 2 nFlagB.
    uint8_t frameFlags;
    uint8_t cc;
    uint8_t scrambling;
    uint8_t inPes;  // transport stream: a PES packet has begun
    uint8_t pesId;
    // 0 when the PES length field was 0; the end of the packet, and so of its frame, is then never
    // reported.
    uint8_t lengthKnown;
    uint8_t headerFlags;  // the private frame flags of the PES header
    uint8_t reserved;
    MPEG2_STREAM_PRIVATE_INFO info;
    uint32_t spare[2];
};
static_assert(sizeof(StreamRec) == 84);

// One program: 80 bytes.
struct ProgramRec {
    uint32_t number;
    uint32_t pmtPid;
    // Last SCR or PCR without its lowest bit, so in the same 1/45 ms units as the streams' pts and
    // dts.
    uint32_t clock;
    uint32_t privateFlag;
    MPEG2_PROGRAM_PRIVATE_INFO info;
    // Goes into a video stream's info with each piece: a value from the pack header in a program
    // stream, the program number in a transport stream.
    uint32_t counter;
    uint32_t streamCount;
    // Slots fill from the front and are not released, so the first unused one ends a search.
    uint32_t used;
    uint32_t spare;
};
static_assert(sizeof(ProgramRec) == 80);

// The block starts with the parameters and the piece handed out last (84
// bytes with 32-bit pointers), then the programs, then their streams.
struct Demux {
    MPEG2_DEMUX_PARAM param;
    // Holds one piece at a time: the next one overwrites it, so a receiver must copy what it wants
    // to keep.
    _MPEG2_DEMUX_OUTPUT_ out;
    MPEG2_PRIVATE_FRAME_INFO frame;
};

uint32_t Be16(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 8) | p[1];
}

ProgramRec* Programs(Demux* d) {
    return reinterpret_cast<ProgramRec*>(d + 1);
}
StreamRec* Streams(Demux* d, uint32_t program) {
    // Streams lie program by program, nStreamCount slots each whether used or not: with 3 slots
    // per program, program 2 starts at slot 6. The two counts must therefore not change once the
    // handle exists.
    auto* base = reinterpret_cast<StreamRec*>(Programs(d) + d->param.nProgramCount);
    return base + static_cast<size_t>(program) * d->param.nStreamCount;
}

bool ValidType(uint32_t t) {
    return t == MPEG2_SYSTEM_PS || t == MPEG2_SYSTEM_TS;
}

// The top 32 bits of a 33-bit time stamp in the PES form (5 bytes).
uint32_t Stamp(const uint8_t* p) {
    // The 33 bits are spread as 3, 8, 7, 8 and 7 bits with marker bits between. Example: 21 00 05
    // BF 21 gives 2 << 15 plus 191 << 7 plus 16 = 90000, one second at 90 kHz; the final shift
    // answers 45000.
    const uint64_t v =
        (static_cast<uint64_t>((p[0] >> 1) & 7) << 30) | (static_cast<uint64_t>(p[1]) << 22) |
        (static_cast<uint64_t>(p[2] >> 1) << 15) | (static_cast<uint64_t>(p[3]) << 7) | (p[4] >> 1);
    return static_cast<uint32_t>(v >> 1);
}

// kDone: step on by `used`. kNeedMore: the packet is incomplete, leave it for the next call.
// kError: search for the next packet start.
enum Step { kDone, kNeedMore, kError };

// What a packet parser found. `payload` points into the caller's input, and `have` stays false for
// packets that only change the tables.
struct Piece {
    uint32_t program;
    uint32_t stream;
    const uint8_t* payload;
    uint32_t length;
    bool have;
};

void Emit(Demux* d, const Piece& piece, MPEG2_DEMUX_PROCESS* rec) {
    ProgramRec& p = Programs(d)[piece.program];
    StreamRec& s = Streams(d, piece.program)[piece.stream];
    // 0xE0 to 0xEF are the video stream ids. For audio the same field holds the channel count, so
    // the counter must not be written there.
    if (s.pesId >= 0xE0 && s.pesId <= 0xEF) s.info.nCounterOrChannels = p.counter;
    _MPEG2_DEMUX_OUTPUT_& o = d->out;
    // Program 1, stream 2 gives 0x00010002.
    o.nIndex = (piece.program << 16) | piece.stream;
    o.nStreamType = s.type;
    o.nSystemClock = p.clock;
    o.nPts = s.pts;
    o.nDts = s.dts;
    o.pPayload = piece.payload;
    o.nPayloadLength = piece.length;
    o.pPrivate = nullptr;
    if (p.privateFlag != 0) {
        d->frame.nFrameComplete = s.frameFlags & 1;
        d->frame.nFlagA = (s.frameFlags >> 1) & 1;
        d->frame.nFlagB = (s.frameFlags >> 2) & 1;
        d->frame.nScrambling = s.scrambling;
        // These point at the live tables, not at copies: a later map or pack header changes what
        // they show.
        d->frame.pProgram = &p.info;
        d->frame.pStream = &s.info;
        o.pPrivate = &d->frame;
    }
    if (d->param.pfnCallback != nullptr) {
        d->param.pfnCallback(&o, d->param.pUser);
    } else {
        rec->pOutput = &o;
    }
}

// The PES header after the 6 bytes of start code, id and length: fills the
// stream's flags and time stamps and answers the header's size (from byte 0
// of the packet), or 0 when it is malformed. `avail` counts from byte 0.
uint32_t PesHeader(const uint8_t* p, uint32_t avail, bool privateProgram, StreamRec* s) {
    const uint32_t id = p[3];
    s->pesId = static_cast<uint8_t>(id);
    // These stream ids have no flags or time stamps in their PES header; the payload follows
    // directly after the length field.
    if (id == 0xBF || (id >= 0xF0 && id <= 0xF2) || id == 0xF8) {
        s->pts = s->dts = MPEG2_NO_PTS;
        s->scrambling = 0;
        s->frameFlags = s->headerFlags = 0;
        return 6;
    }
    if (avail < 9 || (p[6] >> 6) != 2) {
        XZ_Print("mpeg2: not correct const bits\n");
        return 0;
    }
    const uint32_t headerLength = p[8];
    // The whole header has to lie in the bytes given; in a transport stream that means in the
    // packet that starts the PES packet.
    if (9 + headerLength > avail) {
        XZ_Print("mpeg2: not correct pes packet extended length\n");
        return 0;
    }
    s->scrambling = (p[6] >> 4) & 3;
    const uint32_t flags = p[7] >> 6;
    uint32_t need = 0;
    // The two bits announce a PTS (2) or a PTS and a DTS (3), 5 bytes each. Checking them against
    // the header length keeps Stamp from reading payload as a time.
    if (flags == 2) need = 5;
    if (flags == 3) need = 10;
    if (need > headerLength) {
        XZ_Print("mpeg2: not correct pes packet extended length\n");
        return 0;
    }
    s->pts = (flags & 2) != 0 ? Stamp(p + 9) : MPEG2_NO_PTS;
    s->dts = flags == 3 ? Stamp(p + 14) : MPEG2_NO_PTS;
    s->frameFlags = 0;
    // The flags are inverted in the header's last byte, so ordinary 0xFF stuffing sets none.
    // Example: 0xFE gives ~0xFE & 7 = 1, frame complete; 0xFA gives 5, frame complete and nFlagB.
    if (privateProgram && headerLength > 0)
        s->frameFlags = static_cast<uint8_t>(~p[8 + headerLength] & 7);
    // TsPacket rewrites frameFlags for each piece and needs the header's own flags to start from.
    s->headerFlags = s->frameFlags;
    return 9 + headerLength;
}

// Finds or adds the stream of a program by id or PID; null when the table is full.
StreamRec* StreamFor(Demux* d, uint32_t program, uint32_t id, uint32_t* index, bool add) {
    ProgramRec& p = Programs(d)[program];
    StreamRec* table = Streams(d, program);
    for (uint32_t i = 0; i < p.streamCount; ++i) {
        if (table[i].id == id) {
            *index = i;
            return &table[i];
        }
    }
    // Maps and PMTs add streams; data packets and PCRs only look them up, so an undeclared id
    // never takes a slot.
    if (!add) return nullptr;
    if (p.streamCount >= d->param.nStreamCount) {
        XZ_Print("mpeg2: elementary declared is more than expacted\n");
        return nullptr;
    }
    *index = p.streamCount;
    StreamRec* s = &table[p.streamCount++];
    std::memset(s, 0, sizeof(*s));
    s->id = id;
    s->pts = s->dts = MPEG2_NO_PTS;
    return s;
}

void Descriptors(const uint8_t* p, uint32_t length, ProgramRec* prog,
                 MPEG2_STREAM_PRIVATE_INFO* stream) {
    // One record serves as both video and audio target, since the descriptor's tag decides how its
    // fields are filled. For program-level descriptors `stream` is null and only the program's
    // part is taken.
    const PrivateDescriptorTarget target{&prog->info, &prog->privateFlag, stream, stream};
    uint32_t at = 0;
    while (at < length) {
        DescriptorKind kind;
        const uint32_t size = ReadPrivateDescriptor(p + at, length - at, target, &kind);
        // Without this stop, a descriptor that does not fit would leave `at` where it is and the
        // loop would not end.
        if (size == 0) break;
        switch (kind) {
            case DescriptorKind::kOfficial:
                XZ_Print("mpeg2: offical declared descriptor, not support\n");
                break;
            case DescriptorKind::kOther:
                XZ_Print("mpeg2: other private declared descriptor, skip\n");
                break;
            case DescriptorKind::kReserved:
                XZ_Print("mpeg2: offical reserved descriptor, skip\n");
                break;
            default:
                break;
        }
        at += size;
    }
}

// The elementary stream loop of a map or PMT: type, id or PID, descriptors.
// False when a length is inconsistent.
bool StreamLoop(Demux* d, uint32_t program, const uint8_t* p, uint32_t length, bool ts) {
    // A map entry: type, id, info length (4 bytes); a PMT entry: type, PID,
    // info length (5 bytes).
    const uint32_t head = ts ? 5 : 4;
    uint32_t at = 0;
    while (at + head <= length) {
        const uint32_t type = p[at];
        // PMT example: 1B E1 00 F0 00 is type 0x1B on PID 0x100 with no descriptors; the upper
        // bits of both 16-bit fields are reserved and masked off.
        const uint32_t id = ts ? (Be16(p + at + 1) & 0x1FFF) : p[at + 1];
        const uint32_t infoLength = ts ? (Be16(p + at + 3) & 0x0FFF) : Be16(p + at + 2);
        if (at + head + infoLength > length) {
            XZ_Print("mpeg2: not correct elementary information length\n");
            return false;
        }
        uint32_t index = 0;
        StreamRec* s = StreamFor(d, program, id, &index, true);
        // With the table full the entry is dropped but still stepped over, so later entries for
        // known streams are updated. A repeated map reuses the record and so keeps its PES state.
        if (s != nullptr) {
            s->type = type;
            Descriptors(p + at + head, infoLength, &Programs(d)[program], &s->info);
        }
        at += head + infoLength;
    }
    return true;
}

// ---- Program stream ----

Step PsMap(Demux* d, const uint8_t* p, uint32_t avail, uint32_t* used) {
    if (avail < 6) return kNeedMore;
    const uint32_t mapLength = Be16(p + 4);
    if (mapLength < 10 || mapLength > 1018) {
        XZ_Print("mpeg2: not correct map length\n");
        return kError;
    }
    if (6 + mapLength > avail) return kNeedMore;
    if ((p[7] & 1) == 0) {
        XZ_Print("mpeg2: not correct marker bit\n");
        return kError;
    }
    // Example: the shortest map, length 10, gives end 12, which leaves room for two empty length
    // fields and nothing else.
    const uint32_t end = 6 + mapLength - 4;  // before the CRC
    const uint32_t infoLength = Be16(p + 8);
    if (10 + infoLength + 2 > end) {
        XZ_Print("mpeg2: not correct program information length\n");
        return kError;
    }
    ProgramRec& prog = Programs(d)[0];
    prog.used = 1;
    // Must run before the stream loop: the private flag set here is the condition for reading the
    // streams' own private descriptors.
    Descriptors(p + 10, infoLength, &prog, nullptr);
    const uint32_t esAt = 10 + infoLength + 2;
    const uint32_t esLength = Be16(p + 10 + infoLength);
    if (esAt + esLength > end) {
        XZ_Print("mpeg2: not correct elementary map length\n");
        return kError;
    }
    if (!StreamLoop(d, 0, p + esAt, esLength, false)) return kError;
    *used = 6 + mapLength;
    return kDone;
}

Step PsPacket(Demux* d, const uint8_t* p, uint32_t avail, uint32_t* used, Piece* piece) {
    if (avail < 4) return kNeedMore;
    const uint32_t id = p[3];
    // Ids below 0xB9 are start codes inside the video data, not packets of the program stream.
    if (p[0] != 0 || p[1] != 0 || p[2] != 1 || id < 0xB9) {
        XZ_Print("mpeg2: not correct start code\n");
        return kError;
    }
    ProgramRec& prog = Programs(d)[0];
    switch (id) {
        case 0xB9:
            XZ_Print("mpeg2: current program is teminated\n");
            *used = 4;
            return kDone;
        case 0xBA: {
            if (avail < 14) return kNeedMore;
            if ((p[4] >> 6) != 1) {
                XZ_Print("mpeg2: not correct const bits\n");
                return kError;
            }
            const uint32_t stuffing = p[13] & 7;
            if (avail < 14 + stuffing) return kNeedMore;
            // SCR base, 33 bits broken up by marker bits; the 27 MHz extension after it is not
            // used.
            const uint64_t scr =
                (static_cast<uint64_t>((p[4] >> 3) & 7) << 30) |
                (static_cast<uint64_t>(p[4] & 3) << 28) | (static_cast<uint64_t>(p[5]) << 20) |
                (static_cast<uint64_t>(p[6] >> 3) << 15) | (static_cast<uint64_t>(p[6] & 3) << 13) |
                (static_cast<uint64_t>(p[7]) << 5) | (p[8] >> 3);
            prog.clock = static_cast<uint32_t>(scr >> 1);
            // Exactly six stuffing bytes, 14 to 19, are taken to carry the counter in their last
            // four.
            if (stuffing == 6)
                prog.counter =
                    (static_cast<uint32_t>(p[16]) << 24) | (p[17] << 16) | (p[18] << 8) | p[19];
            *used = 14 + stuffing;
            return kDone;
        }
        case 0xBB:
        case 0xFF: {
            if (avail < 6) return kNeedMore;
            const uint32_t total = 6 + Be16(p + 4);
            if (total > avail) return kNeedMore;
            XZ_Print("mpeg2: system header or directory, not support\n");
            *used = total;
            return kDone;
        }
        case 0xBC:
            return PsMap(d, p, avail, used);
        default:
            break;
    }
    if (avail < 6) return kNeedMore;
    const uint32_t total = 6 + Be16(p + 4);
    // A PES packet is handled only once it is complete, so the caller's buffer must be able to
    // hold one: up to 6 + 65535 bytes.
    if (total > avail) return kNeedMore;
    *used = total;
    if (id == 0xBE || id == 0xFE) {
        XZ_Print("mpeg2: official pading or reserved stream, skip\n");
        return kDone;
    }
    uint32_t index = 0;
    // Not added here: without the map the stream's type is unknown, so packets ahead of the first
    // map are dropped.
    StreamRec* s = StreamFor(d, 0, id, &index, false);
    if (s == nullptr) {
        XZ_Print("mpeg2: pes packet is not logged, skip\n");
        return kDone;
    }
    const uint32_t header = PesHeader(p, total, prog.privateFlag != 0, s);
    if (header == 0) return kError;
    piece->program = 0;
    piece->stream = index;
    piece->payload = p + header;
    piece->length = total - header;
    piece->have = true;
    return kDone;
}

// ---- Transport stream ----

// The section behind a packet payload's pointer field, and the bytes left
// from it; null when the pointer field points past the payload.
const uint8_t* Section(const uint8_t* p, uint32_t length, uint32_t* left) {
    // The first byte counts the bytes to skip before the section. A value that lands exactly on
    // the end passes with 0 bytes left, which the callers' checks of `left` turn away.
    if (length < 1 || 1u + p[0] > length) {
        XZ_Print("mpeg2: not correct pointer field\n");
        return nullptr;
    }
    *left = length - 1 - p[0];
    return p + 1 + p[0];
}

Step TsPat(Demux* d, const uint8_t* p, uint32_t length) {
    uint32_t left = 0;
    const uint8_t* s = Section(p, length, &left);
    if (s == nullptr) return kError;
    if (left < 3 || s[0] != 0) return kDone;
    const uint32_t sectionLength = Be16(s + 1) & 0x0FFF;
    // The section has to lie wholly in this packet. Answering kDone instead of kError steps over
    // the packet and keeps the packet alignment.
    if (sectionLength < 9 || sectionLength > 1021 || 3 + sectionLength > left) return kDone;
    // The 9 are five header bytes after the length field and the CRC. Example: section length 17
    // gives 2 entries of 4 bytes.
    const uint32_t entries = (sectionLength - 9) / 4;
    ProgramRec* programs = Programs(d);
    for (uint32_t i = 0; i < entries; ++i) {
        const uint8_t* e = s + 8 + 4 * i;
        const uint32_t number = Be16(e);
        const uint32_t pid = Be16(e + 2) & 0x1FFF;
        if (number == 0) continue;  // the network PID
        uint32_t k = 0;
        // Stops at the program's own slot or the first free one. As slots fill in order, reaching
        // a free one proves the program is new.
        while (k < d->param.nProgramCount && programs[k].used != 0 && programs[k].number != number)
            ++k;
        if (k == d->param.nProgramCount) {
            XZ_Print("mpeg2: program declared is more than expected\n");
            break;
        }
        ProgramRec& prog = programs[k];
        if (prog.used == 0) {
            std::memset(&prog, 0, sizeof(prog));
            prog.used = 1;
            prog.number = number;
            prog.counter = number;
        }
        // Set for known programs too, so a PMT that moves to another PID is followed without
        // losing the program's streams.
        prog.pmtPid = pid;
    }
    return kDone;
}

Step TsPmt(Demux* d, uint32_t program, const uint8_t* p, uint32_t length) {
    uint32_t left = 0;
    const uint8_t* s = Section(p, length, &left);
    if (s == nullptr) return kError;
    if (left < 12 || s[0] != 2) return kDone;
    const uint32_t sectionLength = Be16(s + 1) & 0x0FFF;
    if (sectionLength < 13 || sectionLength > 1021 || 3 + sectionLength > left) return kDone;
    ProgramRec& prog = Programs(d)[program];
    // Several programs may share one PMT PID, so the number must match; only section 0 of a
    // single-section table is read.
    if (Be16(s + 3) != prog.number || s[6] != 0 || s[7] != 0) return kDone;
    const uint32_t end = 3 + sectionLength - 4;
    const uint32_t infoLength = Be16(s + 10) & 0x0FFF;
    if (12 + infoLength > end) {
        XZ_Print("mpeg2: not correct program information length\n");
        return kError;
    }
    Descriptors(s + 12, infoLength, &prog, nullptr);
    // What remains after the 12 header bytes, the program descriptors and the CRC; the check above
    // keeps this difference from going below zero.
    if (!StreamLoop(d, program, s + 12 + infoLength, end - 12 - infoLength, true)) return kError;
    return kDone;
}

Step TsPacket(Demux* d, const uint8_t* p, uint32_t avail, uint32_t* used, Piece* piece) {
    if (avail < kTsPacket) return kNeedMore;
    if (p[0] != 0x47) {
        XZ_Print("mpeg2: not correct sync byte\n");
        return kError;
    }
    *used = kTsPacket;
    const uint32_t pid = Be16(p + 1) & 0x1FFF;
    const bool start = (p[1] & 0x40) != 0;
    const uint32_t control = (p[3] >> 4) & 3;
    uint32_t at = 4;
    // Bit 1 of the control field announces an adaptation field, bit 0 a payload. Example: field
    // length 7 puts the payload at 12 and leaves 176 bytes.
    if ((control & 2) != 0) {
        const uint32_t afLength = p[4];
        if (afLength > 183) {
            XZ_Print("mpeg2: not correct adaption length\n");
            return kError;
        }
        // One flag byte and six PCR bytes make 7. Bytes 6 to 9 are already the top 32 bits of the
        // 33-bit base, so no shift is needed.
        if (afLength >= 7 && (p[5] & 0x10) != 0) {
            const uint32_t pcr =
                (static_cast<uint32_t>(p[6]) << 24) | (p[7] << 16) | (p[8] << 8) | p[9];
            // PIDs can be shared, so the clock goes to each program that lists this PID among its
            // streams.
            for (uint32_t k = 0; k < d->param.nProgramCount; ++k) {
                ProgramRec& prog = Programs(d)[k];
                uint32_t index = 0;
                if (prog.used != 0 && StreamFor(d, k, pid, &index, false) != nullptr)
                    prog.clock = pcr;
            }
        }
        at = 5 + afLength;
    }
    if ((control & 1) == 0 || at >= kTsPacket) return kDone;
    const uint8_t* payload = p + at;
    const uint32_t length = kTsPacket - at;
    if (pid == 0) return TsPat(d, payload, length);
    if (pid >= 1 && pid <= 3) {
        XZ_Print("mpeg2: offical declared table, not support\n");
        return kDone;
    }
    if ((pid >= 4 && pid <= 15) || pid == 0x1FFF) {
        XZ_Print("mpeg2: offical reserved or null packet, skip\n");
        return kDone;
    }
    for (uint32_t k = 0; k < d->param.nProgramCount; ++k) {
        ProgramRec& prog = Programs(d)[k];
        if (prog.used == 0) continue;
        if (prog.pmtPid == pid) return start ? TsPmt(d, k, payload, length) : kDone;
        uint32_t index = 0;
        StreamRec* s = StreamFor(d, k, pid, &index, false);
        if (s == nullptr) continue;
        s->cc = p[3] & 0xF;  // followed; a jump only resynchronises it
        const uint8_t* body = payload;
        uint32_t bodyLength = length;
        if (start) {
            // The start bit promises a PES start code here. If it is absent, clearing inPes also
            // drops the following packets until the next start.
            if (length < 6 || payload[0] != 0 || payload[1] != 0 || payload[2] != 1) {
                s->inPes = 0;
                return kError;
            }
            const uint32_t header = PesHeader(payload, length, prog.privateFlag != 0, s);
            if (header == 0) {
                s->inPes = 0;
                return kError;
            }
            const uint32_t pesLength = Be16(payload + 4);
            s->lengthKnown = pesLength != 0 ? 1 : 0;
            // The length field counts from byte 6, the header size from byte 0. Example: length
            // 200 and a 14-byte header leave 192; the first packet brings 170, the next has its
            // last 22 bytes used and ends the PES packet.
            s->pesLeft = pesLength + 6 > header ? pesLength + 6 - header : 0;
            s->inPes = 1;
            body = payload + header;
            bodyLength = length - header;
        } else if (s->inPes == 0) {
            return kDone;  // the middle of a PES packet whose start was not seen
        }
        // A PES packet spans transport packets: its frame ends with the piece
        // that completes it, known only where the PES length says so.
        bool ends = false;
        if (s->lengthKnown != 0) {
            // Cuts off whatever follows the end of the PES packet in this transport packet.
            if (bodyLength > s->pesLeft) bodyLength = s->pesLeft;
            s->pesLeft -= bodyLength;
            ends = s->pesLeft == 0;
        }
        // Only the frame-complete bit is held back until the last piece; the other two go with
        // every piece.
        s->frameFlags =
            static_cast<uint8_t>((s->headerFlags & ~1u) | (ends ? s->headerFlags & 1u : 0u));
        piece->program = k;
        piece->stream = index;
        piece->payload = body;
        piece->length = bodyLength;
        // A packet filled by the PES header alone, or one arriving after the PES packet has ended,
        // yields nothing.
        piece->have = bodyLength > 0;
        return kDone;
    }
    return kDone;
}

}  // namespace
}  // namespace mp

using namespace mp;

uint32_t MPEG2Demux_GetMemSize(MPEG2_DEMUX_PARAM* param) noexcept {
    if (param == nullptr) return MPEG2_DEMUX_E_PARA;
    if (!ValidType(param->nSystemType)) {
        XZ_Print("mpeg2: invalid system type\n");
        return MPEG2_DEMUX_E_PARA;
    }
    if (param->nProgramCount < 1 || param->nProgramCount > kMaxPrograms) {
        XZ_Print("mpeg2: invalid program count\n");
        return MPEG2_DEMUX_E_PARA;
    }
    if (param->nStreamCount < 1 || param->nStreamCount > kMaxStreams) {
        XZ_Print("mpeg2: invalid elementary stream count\n");
        return MPEG2_DEMUX_E_PARA;
    }
    if (param->nSystemType == MPEG2_SYSTEM_PS && param->nProgramCount > 1) {
        XZ_Print("mpeg2: program stream only support one program\n");
        // Corrected in the caller's own parameters, so the size written below matches the count
        // that is kept.
        param->nProgramCount = 1;
    }
    // At the limits this is about 363 million bytes, so it fits the 32-bit result. One program
    // with two streams needs 168 + 80 bytes plus the Demux struct.
    const uint64_t size =
        static_cast<uint64_t>(param->nProgramCount) * param->nStreamCount * sizeof(StreamRec) +
        static_cast<uint64_t>(param->nProgramCount) * sizeof(ProgramRec) + sizeof(Demux);
    param->nMemoryLength = static_cast<uint32_t>(size);
    return MPEG2_DEMUX_OK;
}

uint32_t MPEG2Demux_Create(MPEG2_DEMUX_PARAM* param, void** handle) noexcept {
    if (param == nullptr || handle == nullptr || param->pMemory == nullptr)
        return MPEG2_DEMUX_E_PARA;
    // Works on a copy because the size call overwrites nMemoryLength, and the caller's value is
    // still needed for the comparison.
    MPEG2_DEMUX_PARAM check = *param;
    if (MPEG2Demux_GetMemSize(&check) != MPEG2_DEMUX_OK) return MPEG2_DEMUX_E_PARA;
    // The tables are laid out in the block itself: it must hold them, aligned.
    if (param->nMemoryLength < check.nMemoryLength ||
        reinterpret_cast<uintptr_t>(param->pMemory) % alignof(Demux) != 0)
        return MPEG2_DEMUX_E_PARA;
    // Zero means an unused program and an empty stream table, so clearing is all the setup the
    // tables need. The block stays the caller's and must outlive the handle.
    std::memset(param->pMemory, 0, param->nMemoryLength);
    auto* d = static_cast<Demux*>(param->pMemory);
    d->param = check;
    d->param.nMemoryLength = param->nMemoryLength;
    *handle = d;
    return MPEG2_DEMUX_OK;
}

uint32_t MPEG2Demux_Process(MPEG2_DEMUX_PROCESS* record, void* handle) noexcept {
    auto* d = static_cast<Demux*>(handle);
    if (d == nullptr || !ValidType(d->param.nSystemType)) {
        XZ_Print("mpeg2: invalid operate handle\n");
        return MPEG2_DEMUX_E_HANDLE;
    }
    if (record == nullptr) return MPEG2_DEMUX_E_PARA;
    // Null afterwards does not mean the data is used up: a map or clock packet gives no piece
    // either. nRemainLength shows whether bytes were consumed.
    record->pOutput = nullptr;
    const bool ts = d->param.nSystemType == MPEG2_SYSTEM_TS;
    const uint8_t* pos = record->pData;
    const uint8_t* end = pos != nullptr ? pos + record->nDataLength : nullptr;
    uint32_t result = MPEG2_DEMUX_OK;
    while (pos != nullptr && pos < end) {
        const auto avail = static_cast<uint32_t>(end - pos);
        uint32_t used = 0;
        Piece piece{};
        const Step step =
            ts ? TsPacket(d, pos, avail, &used, &piece) : PsPacket(d, pos, avail, &used, &piece);
        // `pos` stays at the packet's start, so all of it is counted in nRemainLength.
        if (step == kNeedMore) break;
        if (step == kError) {
            result = MPEG2_DEMUX_SKIPPED;
            const uint8_t* p = pos + 1;
            const uint8_t* found = nullptr;
            if (ts) {
                // 0x47 also occurs in payload, so a sync byte counts only with another one 188
                // bytes later. The bound keeps that second byte inside the data.
                for (; end - p > static_cast<ptrdiff_t>(kTsPacket); ++p) {
                    if (p[0] == 0x47 && p[kTsPacket] == 0x47) {
                        found = p;
                        break;
                    }
                }
                // The last 188 bytes could not be tested that way and are kept for the next call.
                pos = found != nullptr ? found : (avail > kTsPacket ? end - kTsPacket : pos);
                // With just one packet's length left, one byte is given up, so a repeated call
                // still moves forward.
                if (found == nullptr && avail <= kTsPacket) pos = end - (avail - 1);
            } else {
                for (; end - p >= 4; ++p) {
                    if (p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] >= 0xB9) {
                        found = p;
                        break;
                    }
                }
                // The last three bytes may be the beginning of a start code whose id has not
                // arrived yet.
                pos = found != nullptr ? found : (avail > 3 ? end - 3 : pos + 1);
            }
            // In one-packet mode the call ends at the new start and the next call reads it. With a
            // callback the loop goes on, and the result still tells that bytes were skipped.
            if (found == nullptr || d->param.pfnCallback == nullptr) break;
            continue;
        }
        pos += used;
        if (piece.have) Emit(d, piece, record);
        // One packet per call. Example: 400 bytes of transport stream leave 212 here; with a
        // callback two packets are read and 24 remain.
        if (d->param.pfnCallback == nullptr) break;
    }
    record->nRemainLength = pos != nullptr ? static_cast<uint32_t>(end - pos) : 0;
    return result;
}
