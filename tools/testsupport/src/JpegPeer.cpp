/*
 * Uses libjpeg as an independent peer for testing JPEG code: it takes a JPEG apart into tables,
 * comments and planes, encodes planes, and gives libjpeg's own tables for comparison. Decode and
 * Encode pass raw 4:2:0 planes, so no colour conversion or chroma resampling blurs a comparison.
 * Decode turns libjpeg's fatal errors into a message in its result through setjmp and longjmp.
 * Psnr then measures how far two pictures are apart.
 */
#include <testsupport/JpegPeer.h>

#include <csetjmp>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

namespace jpegpeer {

namespace {

// pub has to stay the first member: libjpeg knows only its address, and OnError casts that back to
// the whole struct.
struct ErrorManager {
    jpeg_error_mgr pub;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg's default handler ends the process, and error_exit must not return to its caller. So the
// text is formatted while cinfo is still alive, then control jumps back to the setjmp in Decode.
void OnError(j_common_ptr cinfo) {
    auto* e = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, e->message);
    longjmp(e->jump, 1);
}

// Drops warnings and trace messages, which would otherwise go to stderr; only error_exit ends a
// decode.
void Silent(j_common_ptr, int) {}

// Lays a table out as a DHT segment does: 16 counts of codes by length, then the symbols. The
// counts start at bits[1], as libjpeg leaves bits[0] unused. Counts that sum to 12 give 16 + 12 =
// 28 bytes; a missing table gives an empty vector.
std::vector<uint8_t> HuffOf(const JHUFF_TBL* t) {
    std::vector<uint8_t> out;
    if (t == nullptr) return out;
    int count = 0;
    for (int i = 1; i <= 16; ++i) {
        out.push_back(t->bits[i]);
        count += t->bits[i];
    }
    for (int i = 0; i < count; ++i) out.push_back(t->huffval[i]);
    return out;
}

}  // namespace

Decoded Decode(const Bytes& jpeg) {
    Decoded d;
    jpeg_decompress_struct cinfo{};
    ErrorManager err{};
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = OnError;
    err.pub.emit_message = Silent;
    // Has to be set before the first libjpeg call that can fail. An error in a later call returns
    // here with a nonzero value, and the decompress object is released on this path too.
    if (setjmp(err.jump) != 0) {
        d.error = err.message;
        jpeg_destroy_decompress(&cinfo);
        d.ok = false;
        return d;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    // Markers are dropped unless asked for before the header is read. The limit 0xFFFF exceeds the
    // longest possible payload, so comments arrive uncut.
    jpeg_save_markers(&cinfo, JPEG_COM, 0xFFFF);
    jpeg_read_header(&cinfo, TRUE);
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m != nullptr; m = m->next) {
        if (m->marker == JPEG_COM)
            d.comments.emplace_back(reinterpret_cast<const char*>(m->data), m->data_length);
    }
    d.width = cinfo.image_width;
    d.height = cinfo.image_height;
    for (int i = 0; i < cinfo.num_components; ++i) {
        const jpeg_component_info& c = cinfo.comp_info[i];
        d.components.push_back(
            Component{c.component_id, c.h_samp_factor, c.v_samp_factor, c.quant_tbl_no});
    }
    for (int t = 0; t < 2; ++t) {
        if (cinfo.quant_tbl_ptrs[t] == nullptr) continue;
        // libjpeg holds the 64 steps in natural order, not in the zigzag order of the file;
        // ReferenceQuant returns the same order.
        d.quant[t].assign(cinfo.quant_tbl_ptrs[t]->quantval,
                          cinfo.quant_tbl_ptrs[t]->quantval + 64);
    }
    d.huffman[0] = HuffOf(cinfo.dc_huff_tbl_ptrs[0]);
    d.huffman[1] = HuffOf(cinfo.ac_huff_tbl_ptrs[0]);
    d.huffman[2] = HuffOf(cinfo.dc_huff_tbl_ptrs[1]);
    d.huffman[3] = HuffOf(cinfo.ac_huff_tbl_ptrs[1]);
    // The row loop below is laid out for luma sampled 2x2. Other streams leave here with the
    // header, tables and comments already filled in, but no planes.
    if (cinfo.num_components != 3 || cinfo.comp_info[0].h_samp_factor != 2 ||
        cinfo.comp_info[0].v_samp_factor != 2) {
        d.error = "not 4:2:0";
        jpeg_destroy_decompress(&cinfo);
        return d;
    }
    // Has to be set before jpeg_start_decompress, which picks the processing steps from it.
    cinfo.raw_data_out = TRUE;
    cinfo.out_color_space = JCS_YCbCr;
    jpeg_start_decompress(&cinfo);
    const uint32_t w = d.width;
    const uint32_t h = d.height;
    // Raw data comes in whole MCU rows: room for the padded sizes.
    const uint32_t pw = (w + 15) / 16 * 16;
    // A height of 1080 gives (1080 + 15) / 16 * 16 = 1088 lines, so the last MCU row has 8 lines
    // that crop removes.
    const uint32_t ph = (h + 15) / 16 * 16;
    Bytes y(static_cast<size_t>(pw) * ph), cb(static_cast<size_t>(pw / 2) * (ph / 2)),
        cr(cb.size());
    JSAMPROW yr[16], cbr[8], crr[8];
    JSAMPARRAY planes[3] = {yr, cbr, crr};
    for (uint32_t line = 0; line < ph; line += 16) {
        for (int i = 0; i < 16; ++i) yr[i] = y.data() + static_cast<size_t>(line + i) * pw;
        for (int i = 0; i < 8; ++i) {
            cbr[i] = cb.data() + static_cast<size_t>(line / 2 + i) * (pw / 2);
            crr[i] = cr.data() + static_cast<size_t>(line / 2 + i) * (pw / 2);
        }
        // One call delivers one MCU row: 16 luma lines and 8 of each chroma plane, written through
        // the row pointers set above.
        jpeg_read_raw_data(&cinfo, planes, 16);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    // Copies the first cw samples of the first chh rows, leaving out the padding to the right and
    // below.
    auto crop = [](const Bytes& p, uint32_t stride, uint32_t cw, uint32_t chh) {
        Bytes out;
        for (uint32_t r = 0; r < chh; ++r)
            out.insert(out.end(), p.begin() + r * stride, p.begin() + r * stride + cw);
        return out;
    };
    d.y = crop(y, pw, w, h);
    d.cb = crop(cb, pw / 2, w / 2, h / 2);
    d.cr = crop(cr, pw / 2, w / 2, h / 2);
    d.ok = true;
    return d;
}

// A compress object with libjpeg's defaults for YCbCr input.
struct Defaults {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    Defaults() {
        cinfo.err = jpeg_std_error(&err);
        jpeg_create_compress(&cinfo);
        // jpeg_set_defaults derives the JPEG's colour space and components from the input colour
        // space, so this comes first.
        cinfo.in_color_space = JCS_YCbCr;
        cinfo.input_components = 3;
        jpeg_set_defaults(&cinfo);
    }
    ~Defaults() { jpeg_destroy_compress(&cinfo); }
};

std::vector<uint16_t> ReferenceQuant(int quality, int table) {
    Defaults d;
    // TRUE caps the steps at 255, as baseline JPEG needs; Encode uses the same setting.
    jpeg_set_quality(&d.cinfo, quality, TRUE);
    const JQUANT_TBL* t = d.cinfo.quant_tbl_ptrs[table];
    return std::vector<uint16_t>(t->quantval, t->quantval + 64);
}

// The index follows the order of Decoded::huffman: DC and AC of table 0, then DC and AC of table
// 1.
std::vector<uint8_t> ReferenceHuffman(int index) {
    Defaults d;
    const jpeg_compress_struct& c = d.cinfo;
    const JHUFF_TBL* t = index == 0   ? c.dc_huff_tbl_ptrs[0]
                         : index == 1 ? c.ac_huff_tbl_ptrs[0]
                         : index == 2 ? c.dc_huff_tbl_ptrs[1]
                                      : c.ac_huff_tbl_ptrs[1];
    return HuffOf(t);
}

// The planes are packed: rows of width samples for luma and width / 2 for chroma. Width and height
// have to be multiples of 16, since whole MCU rows are read and nothing pads the edges.
Bytes Encode(const Bytes& y, const Bytes& cb, const Bytes& cr, uint32_t width, uint32_t height,
             int quality) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // With a null pointer and size 0, libjpeg allocates the buffer itself and may replace it as it
    // grows. Both variables are final only after jpeg_finish_compress, and the buffer is the
    // caller's to free.
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_YCbCr;
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, JCS_YCbCr);
    jpeg_set_quality(&cinfo, quality, TRUE);
    cinfo.raw_data_in = TRUE;
    cinfo.dct_method = JDCT_ISLOW;
    // Luma at 2x2 against chroma at 1x1 is 4:2:0. Set after jpeg_set_colorspace, which would
    // overwrite the factors.
    cinfo.comp_info[0].h_samp_factor = 2;
    cinfo.comp_info[0].v_samp_factor = 2;
    for (int i = 1; i < 3; ++i) {
        cinfo.comp_info[i].h_samp_factor = 1;
        cinfo.comp_info[i].v_samp_factor = 1;
    }
    jpeg_start_compress(&cinfo, TRUE);
    JSAMPROW yr[16], cbr[8], crr[8];
    JSAMPARRAY planes[3] = {yr, cbr, crr};
    for (uint32_t line = 0; line < height; line += 16) {
        for (int i = 0; i < 16; ++i)
            yr[i] = const_cast<uint8_t*>(y.data()) + static_cast<size_t>(line + i) * width;
        for (int i = 0; i < 8; ++i) {
            cbr[i] =
                const_cast<uint8_t*>(cb.data()) + static_cast<size_t>(line / 2 + i) * (width / 2);
            crr[i] =
                const_cast<uint8_t*>(cr.data()) + static_cast<size_t>(line / 2 + i) * (width / 2);
        }
        jpeg_write_raw_data(&cinfo, planes, 16);
    }
    jpeg_finish_compress(&cinfo);
    Bytes result(out, out + size);
    free(out);
    jpeg_destroy_compress(&cinfo);
    return result;
}

// Pools the squared errors of the three planes into one mean, so in 4:2:0 luma carries two thirds
// of the weight. If every sample is off by 1, the mean is 1 and the result 10 * log10(65025),
// about 48.1 dB.
double Psnr(const Bytes& y0, const Bytes& cb0, const Bytes& cr0, const Bytes& y1, const Bytes& cb1,
            const Bytes& cr1) {
    double sum = 0;
    size_t n = 0;
    auto add = [&](const Bytes& a, const Bytes& b) {
        for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
            const double d = static_cast<double>(a[i]) - b[i];
            sum += d * d;
        }
        n += a.size();
    };
    add(y0, y1);
    add(cb0, cb1);
    add(cr0, cr1);
    // Equal pictures would divide by zero; 99 stands for them.
    if (sum == 0) return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 / (sum / static_cast<double>(n)));
}

}  // namespace jpegpeer
