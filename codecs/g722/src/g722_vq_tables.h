// Per-category views of the vector quantisation tables.
#pragma once

#include "g722_tables.h"

namespace orvo::codecs::g722 {

// Categories 0 to 6 code their vectors; category 7 codes nothing.
struct VectorCoding {
    // The view holds pointers into the tables and copies none of them.
    const int16_t* lengths;
    const uint16_t* codes;
    // A pointer to rows of two entries; without the parentheses it would declare an array of two
    // pointers.
    const int16_t (*tree)[2];
    // The pointer carries no length, so this number travels with it and has to change together
    // with its tree.
    int tree_nodes;
};

// Each return fills the struct by position: lengths, codes, tree, tree_nodes.
inline VectorCoding VectorCodingFor(int category) {
    using namespace tables;
    switch (category) {
        case 0:
            return {category_0_vector_index_huffman_lengths, category_0_vector_index_huffman_codes,
                    category_0_vector_index_decoding_tree, 180};
        case 1:
            return {category_1_vector_index_huffman_lengths, category_1_vector_index_huffman_codes,
                    category_1_vector_index_decoding_tree, 93};
        case 2:
            return {category_2_vector_index_huffman_lengths, category_2_vector_index_huffman_codes,
                    category_2_vector_index_decoding_tree, 47};
        case 3:
            return {category_3_vector_index_huffman_lengths, category_3_vector_index_huffman_codes,
                    category_3_vector_index_decoding_tree, 519};
        case 4:
            return {category_4_vector_index_huffman_lengths, category_4_vector_index_huffman_codes,
                    category_4_vector_index_decoding_tree, 208};
        case 5:
            return {category_5_vector_index_huffman_lengths, category_5_vector_index_huffman_codes,
                    category_5_vector_index_decoding_tree, 191};
        // Category 6 has no case of its own. Every value outside 0 to 5 lands here, 7 and
        // negatives too, so callers must sort out category 7 beforehand.
        default:
            return {category_6_vector_index_huffman_lengths, category_6_vector_index_huffman_codes,
                    category_6_vector_index_decoding_tree, 31};
    }
}

}  // namespace orvo::codecs::g722
