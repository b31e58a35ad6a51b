/*
 * Copies the library's results into newly created host arrays that the command functions hand back
 * as outputs. The struct builders fix their field names in a list and then fill the fields by
 * number, so the order of each list and the numbers below it must change together. Small helpers
 * do the shared work: they check sizes, turn row-by-row tables into column-major matrices and
 * shift 0-based positions to 1-based ones. Nested arrays pass to the struct or cell they are
 * stored in, so each is created for one place only.
 */
#include "pulseq_outputs.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "pulseq_arguments.h"

namespace sarvik::pulseq_gateway {
namespace {

// Every output must fit the 32-bit array-dimension interface the modules
// speak on every host.
constexpr std::size_t kMaxElements = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());

// Dividing the limit instead of multiplying the sizes keeps the test itself from overflowing. With
// 1000000 rows the quotient is 2147, so 2147 columns pass and 2148 are refused. The test for zero
// rows guards the division. Elements start at zero, as mxCreateDoubleMatrix sets them.
mxArray* matrix(std::size_t rows, std::size_t columns, mxComplexity complexity = mxREAL) {
    if (rows != 0 && columns > kMaxElements / rows) {
        fail(kErrorTooLarge, "The waveforms of " + std::to_string(rows) + " samples are too large for the host (" +
                                 std::to_string(columns) + " columns; at most 2^31 - 1 elements per array).");
    }
    mxArray* a = mxCreateDoubleMatrix(static_cast<mwSize>(rows), static_cast<mwSize>(columns), complexity);
    if (a == nullptr) {
        fail(kErrorTooLarge, "The host could not allocate a " + std::to_string(rows) + "x" + std::to_string(columns) +
                                 " array.");
    }
    return a;
}

mxArray* scalar(double value) {
    mxArray* a = matrix(1, 1);
    mxGetPr(a)[0] = value;
    return a;
}

// A sample-major rows x columns table as the host's column-major matrix.
mxArray* fromRows(const std::vector<double>& values, std::size_t rows, std::size_t columns) {
    mxArray* a = matrix(rows, columns);
    double* out = mxGetPr(a);
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t c = 0; c < columns; ++c) {
            // For 4 rows and 2 columns, sample 1 of column 1 (from 0) is read from element 3 and
            // stored at element 5.
            out[c * rows + r] = values[r * columns + c];
        }
    }
    return a;
}

// 0-based positions as a 1-based row.
mxArray* positions(const std::vector<std::size_t>& list) {
    // An empty list gives a 1 x 0 row, so the host still sees a row and can loop over it.
    mxArray* a = matrix(1, list.size());
    for (std::size_t k = 0; k < list.size(); ++k) {
        mxGetPr(a)[k] = static_cast<double>(list[k]) + 1.0;
    }
    return a;
}

mxArray* text(const std::string& value) {
    // Building the copy from c_str() ends it at the first NUL, so the bytes a, b, NUL, c arrive as
    // "ab". File text that must keep every byte goes through bytesRow instead.
    const std::string ascii(value.c_str());  // no NUL reaches the host's string
    return mxCreateString(ascii.c_str());
}

mxArray* structOf(const std::vector<const char*>& names) {
    // The cast only fits the host's parameter type; the names are copied into the new struct, so
    // the caller's vector may go away afterwards.
    return mxCreateStructMatrix(1, 1, static_cast<int>(names.size()), const_cast<const char**>(names.data()));
}

// Field is any callable that picks one member of a block. Its result is converted to double, so
// integer and floating-point members share this loop, and row k of every column describes the same
// block.
template <class Field>
mxArray* blockColumn(const std::vector<pulseq::Block>& blocks, Field field) {
    mxArray* a = matrix(blocks.size(), 1);
    for (std::size_t k = 0; k < blocks.size(); ++k) {
        mxGetPr(a)[k] = static_cast<double>(field(blocks[k]));
    }
    return a;
}

}  // namespace

mxArray* waveformsStruct(const pulseq::Waveforms& w) {
    const std::vector<const char*> names = {"b1x", "b1y", "gradient", "tp", "dt", "channels",
                                            "start", "blocks", "rf_blocks", "weights"};
    mxArray* s = structOf(names);
    mxSetFieldByNumber(s, 0, 0, fromRows(w.b1x, w.samples, w.channels));
    mxSetFieldByNumber(s, 0, 1, fromRows(w.b1y, w.samples, w.channels));
    mxSetFieldByNumber(s, 0, 2, fromRows(w.gradient, w.samples, 3));
    mxSetFieldByNumber(s, 0, 3, scalar(w.duration));
    mxSetFieldByNumber(s, 0, 4, scalar(w.dt));
    mxSetFieldByNumber(s, 0, 5, scalar(static_cast<double>(w.channels)));
    mxSetFieldByNumber(s, 0, 6, scalar(w.start));
    mxSetFieldByNumber(s, 0, 7, positions(w.blocks));
    mxSetFieldByNumber(s, 0, 8, positions(w.rfBlocks));
    const std::size_t rows = w.rfBlocks.size();
    // Row r belongs to entry r of rf_blocks and column c to channel c. The real and imaginary
    // parts are written to two separate arrays, which ties this code to the host's
    // separate-complex interface: mxGetPi is not available in the interleaved one.
    mxArray* weights = matrix(rows, w.channels, mxCOMPLEX);
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t c = 0; c < w.channels; ++c) {
            // The library stores the channels of one RF block side by side. With 2 RF blocks and 8
            // channels, block 1 and channel 3 (from 0) are read from element 11 and stored at
            // element 7.
            const std::complex<double> value = w.weights[r * w.channels + c];
            mxGetPr(weights)[c * rows + r] = value.real();
            mxGetPi(weights)[c * rows + r] = value.imag();
        }
    }
    mxSetFieldByNumber(s, 0, 9, weights);
    return s;
}

mxArray* sequenceStruct(const pulseq::Sequence& q) {
    const std::vector<const char*> names = {"version", "definitions", "blocks", "skipped", "duration", "excitations"};
    mxArray* s = structOf(names);
    mxArray* version = matrix(1, 3);
    mxGetPr(version)[0] = q.version.major;
    mxGetPr(version)[1] = q.version.minor;
    mxGetPr(version)[2] = q.version.revision;
    mxSetFieldByNumber(s, 0, 0, version);

    // Keys fill the first column and texts the second, which starts rows elements later: of 3
    // definitions, the second has its key in cell 1 and its text in cell 4, counted from 0.
    mxArray* definitions = mxCreateCellMatrix(static_cast<mwSize>(q.definitions.all.size()), 2);
    mwIndex row = 0;
    const auto rows = static_cast<mwIndex>(q.definitions.all.size());
    for (const auto& [key, value] : q.definitions.all) {
        mxSetCell(definitions, row, text(key));
        mxSetCell(definitions, row + rows, text(value));
        ++row;
    }
    mxSetFieldByNumber(s, 0, 1, definitions);

    const std::vector<const char*> columns = {"id", "duration", "rf", "gx", "gy", "gz", "adc", "ext", "shim"};
    // A single struct of N x 1 columns instead of an array of N structs, which would need a
    // separate host array for each value. The numbers are passed on as the block holds them,
    // without the shift that positions() applies.
    mxArray* blocks = structOf(columns);
    const auto& b = q.blocks;
    mxSetFieldByNumber(blocks, 0, 0, blockColumn(b, [](const pulseq::Block& x) { return x.id; }));
    mxSetFieldByNumber(blocks, 0, 1, blockColumn(b, [](const pulseq::Block& x) { return x.duration; }));
    mxSetFieldByNumber(blocks, 0, 2, blockColumn(b, [](const pulseq::Block& x) { return x.rf; }));
    mxSetFieldByNumber(blocks, 0, 3, blockColumn(b, [](const pulseq::Block& x) { return x.gx; }));
    mxSetFieldByNumber(blocks, 0, 4, blockColumn(b, [](const pulseq::Block& x) { return x.gy; }));
    mxSetFieldByNumber(blocks, 0, 5, blockColumn(b, [](const pulseq::Block& x) { return x.gz; }));
    mxSetFieldByNumber(blocks, 0, 6, blockColumn(b, [](const pulseq::Block& x) { return x.adc; }));
    mxSetFieldByNumber(blocks, 0, 7, blockColumn(b, [](const pulseq::Block& x) { return x.ext; }));
    mxSetFieldByNumber(blocks, 0, 8, blockColumn(b, [](const pulseq::Block& x) { return x.shim; }));
    mxSetFieldByNumber(s, 0, 2, blocks);

    mxArray* skipped = mxCreateCellMatrix(1, static_cast<mwSize>(q.skipped.size()));
    for (std::size_t k = 0; k < q.skipped.size(); ++k) {
        mxSetCell(skipped, static_cast<mwIndex>(k), text(q.skipped[k]));
    }
    mxSetFieldByNumber(s, 0, 3, skipped);
    mxSetFieldByNumber(s, 0, 4, scalar(q.totalDuration()));
    // The same count that checkSelection compares with, so this is the highest excitation number
    // that check lets the host ask for.
    mxSetFieldByNumber(s, 0, 5, scalar(static_cast<double>(pulseq::countExcitations(q))));
    return s;
}

mxArray* signatureStruct(const pulseq::Signature& signature) {
    const std::vector<const char*> names = {"present", "type", "hash", "signed_end", "line"};
    mxArray* s = structOf(names);
    mxSetFieldByNumber(s, 0, 0, mxCreateLogicalScalar(signature.present));
    mxSetFieldByNumber(s, 0, 1, text(signature.type));
    mxSetFieldByNumber(s, 0, 2, text(signature.hash));
    // No 1 is added, unlike in positions(): an end counted from 0 that excludes its last position
    // equals the 1-based number of the last byte included. A value of 120 means bytes 1 to 120.
    mxSetFieldByNumber(s, 0, 3, scalar(static_cast<double>(signature.signedEnd)));
    mxSetFieldByNumber(s, 0, 4, scalar(static_cast<double>(signature.line)));
    return s;
}

// Bytes are copied unchanged as uint8, with no character conversion and no stop at a NUL, so what
// the host writes to disk matches the library's text exactly.
mxArray* bytesRow(std::string_view bytes) {
    if (bytes.size() > kMaxElements) {
        fail(kErrorTooLarge, "The file's text of " + std::to_string(bytes.size()) +
                                 " bytes is too large for the host (at most 2^31 - 1 elements per array).");
    }
    const mwSize dims[2] = {1, static_cast<mwSize>(bytes.size())};
    mxArray* a = mxCreateNumericArray(2, dims, mxUINT8_CLASS, mxREAL);
    if (a == nullptr) {
        fail(kErrorTooLarge, "The host could not allocate the file's text of " + std::to_string(bytes.size()) +
                                 " bytes.");
    }
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes;
    // the result is then a 1 x 0 row.
    if (!bytes.empty()) {
        std::memcpy(mxGetData(a), bytes.data(), bytes.size());
    }
    return a;
}

}  // namespace sarvik::pulseq_gateway
