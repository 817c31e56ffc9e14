// Numeric tables of ITU-T G.722.1 (16 kHz sampling, 14 regions of 20 MLT
// coefficients). The build generates their definitions from the plain-number
// tables in codecs/g722/data (see codecs/g722/GenerateTables.cmake).
#pragma once

#include <cstdint>

// X(element type, name, dimensions)
#define G722_TABLE_LIST(X)                                         \
    X(int16_t, mlt_analysis_window, [320])                         \
    X(int16_t, dct_iv_analysis_input_offsets, [320])               \
    X(int16_t, dct_iv_analysis_core_matrix, [10][10])              \
    X(int16_t, dct_iv_analysis_rotation_10, [10][2])               \
    X(int16_t, dct_iv_analysis_rotation_20, [20][2])               \
    X(int16_t, dct_iv_analysis_rotation_40, [40][2])               \
    X(int16_t, dct_iv_analysis_rotation_80, [80][2])               \
    X(int16_t, dct_iv_analysis_rotation_160, [160][2])             \
    X(int16_t, dct_iv_synthesis_dither, [320])                     \
    X(int16_t, dct_iv_synthesis_core_matrix, [10][10])             \
    X(int16_t, dct_iv_synthesis_rotation_10, [10][2])              \
    X(int16_t, dct_iv_synthesis_rotation_20, [20][2])              \
    X(int16_t, dct_iv_synthesis_rotation_40, [40][2])              \
    X(int16_t, dct_iv_synthesis_rotation_80, [80][2])              \
    X(int16_t, dct_iv_synthesis_rotation_160, [160][2])            \
    X(int16_t, dct_iv_synthesis_output_offsets, [320])             \
    X(int16_t, mlt_synthesis_window, [320])                        \
    X(int16_t, region_rms_by_envelope_index, [64])                 \
    X(int16_t, region_inverse_rms_by_envelope_index, [64])         \
    X(int16_t, region_power_difference_huffman_lengths, [28][24])  \
    X(uint16_t, region_power_difference_huffman_codes, [28][24])   \
    X(int16_t, region_power_difference_decoding_tree, [28][23][2]) \
    X(int16_t, category_expected_bits_per_region, [8])             \
    X(int16_t, category_coefficients_per_vector, [8])              \
    X(int16_t, category_vectors_per_region, [8])                   \
    X(int16_t, category_max_quantiser_index, [8])                  \
    X(int16_t, category_reciprocal_of_index_count, [8])            \
    X(int16_t, category_inverse_step_size, [8])                    \
    X(int16_t, category_dead_zone_offset, [8])                     \
    X(int16_t, category_dead_zone_offset_low_bits, [8])            \
    X(int16_t, category_reconstruction_levels, [8][16])            \
    X(int16_t, category_5_6_7_noise_level, [3])                    \
    X(int16_t, category_0_vector_index_huffman_lengths, [196])     \
    X(uint16_t, category_0_vector_index_huffman_codes, [196])      \
    X(int16_t, category_0_vector_index_decoding_tree, [180][2])    \
    X(int16_t, category_1_vector_index_huffman_lengths, [100])     \
    X(uint16_t, category_1_vector_index_huffman_codes, [100])      \
    X(int16_t, category_1_vector_index_decoding_tree, [93][2])     \
    X(int16_t, category_2_vector_index_huffman_lengths, [49])      \
    X(uint16_t, category_2_vector_index_huffman_codes, [49])       \
    X(int16_t, category_2_vector_index_decoding_tree, [47][2])     \
    X(int16_t, category_3_vector_index_huffman_lengths, [625])     \
    X(uint16_t, category_3_vector_index_huffman_codes, [625])      \
    X(int16_t, category_3_vector_index_decoding_tree, [519][2])    \
    X(int16_t, category_4_vector_index_huffman_lengths, [256])     \
    X(uint16_t, category_4_vector_index_huffman_codes, [256])      \
    X(int16_t, category_4_vector_index_decoding_tree, [208][2])    \
    X(int16_t, category_5_vector_index_huffman_lengths, [243])     \
    X(uint16_t, category_5_vector_index_huffman_codes, [243])      \
    X(int16_t, category_5_vector_index_decoding_tree, [191][2])    \
    X(int16_t, category_6_vector_index_huffman_lengths, [32])      \
    X(uint16_t, category_6_vector_index_huffman_codes, [32])       \
    X(int16_t, category_6_vector_index_decoding_tree, [31][2])

namespace orvo::codecs::g722::tables {

// Turns one list entry into a declaration, so the first becomes extern const int16_t
// mlt_analysis_window[320]; with the brackets placed after the name, where C++ wants them. The
// same pattern therefore serves one, two and three dimensions. The extern is needed because a
// const object at namespace scope otherwise has internal linkage and would need an initialiser in
// each source that includes this header. A definition has to agree in namespace, element type and
// dimensions with what is declared here, so a changed size belongs in the list, where both users
// of a table pick it up.
#define G722_DECLARE_TABLE(type, name, dims) extern const type name dims;
// Declares the whole list; the macro supplies the semicolons, so none follows here. The dimensions
// stay part of each type, which lets the transform pass a [10][2] or a [160][2] table as the same
// pointer to pairs, but such a pointer no longer carries the row count, and the loops must keep
// within it. Code words are unsigned because they may fill all 16 bits, while the decoding trees
// are signed because the decoder takes zero and negative entries as leaves. The helper macro is
// removed afterwards, whereas G722_TABLE_LIST stays defined for includers to expand in another
// way.
G722_TABLE_LIST(G722_DECLARE_TABLE)
#undef G722_DECLARE_TABLE

}  // namespace orvo::codecs::g722::tables
