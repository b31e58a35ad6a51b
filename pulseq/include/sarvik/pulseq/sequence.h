#ifndef SARVIK_PULSEQ_SEQUENCE_H
#define SARVIK_PULSEQ_SEQUENCE_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// A Pulseq file as read: the events in the file's own units (Hz, Hz/m,
// seconds, rad), ids as the file gives them, every shape decompressed.
// The reader has checked every reference (a block's events, an event's
// shapes, an extension's entries) so each id a block or event holds is
// either 0 (none) or present in its map.

namespace sarvik::pulseq {

struct Version {
    int major = 0;
    int minor = 0;
    int revision = 0;
};

struct Definitions {
    double gradientRaster = 0;   // s, GradientRasterTime
    double rfRaster = 0;         // s, RadiofrequencyRasterTime
    double adcRaster = 0;        // s, AdcRasterTime
    double blockRaster = 0;      // s, BlockDurationRaster
    std::vector<std::string> requiredExtensions;        // RequiredExtensions
    std::map<std::string, std::string> all;             // every line: key -> rest of the line
};

struct Shape {
    std::vector<double> samples;  // decompressed
    std::size_t line = 0;         // of its shape_id line
};

struct RfEvent {
    double amplitude = 0;       // Hz
    std::int64_t magnitudeShape = 0;
    std::int64_t phaseShape = 0;  // values are phase / 2pi
    std::int64_t timeShape = 0;   // 0: samples at (k + 0.5) * rfRaster; else times in rfRaster units
    double center = 0;          // s, from the shape's start (1.4 files: 0, not stored)
    double delay = 0;           // s
    double freqPpm = 0;         // ppm of the Larmor frequency (1.5)
    double phasePpm = 0;        // rad/MHz of the Larmor frequency (1.5)
    double freqOffset = 0;      // Hz
    double phaseOffset = 0;     // rad
    char use = 'u';             // 1.5's use initial; 'u' when not stored
    std::size_t line = 0;
};

struct GradientEvent {
    enum class Kind { Trapezoid, Arbitrary };
    Kind kind = Kind::Trapezoid;
    double amplitude = 0;       // Hz/m
    // Trapezoid: rise, flat top and fall, s.
    double rise = 0, flat = 0, fall = 0;
    // Arbitrary: shape ids; timeShape 0 means samples at (k + 0.5) *
    // gradientRaster (linear between them, to first at 0 and last at the
    // end), otherwise an extended trapezoid: samples at the times of the time
    // shape (in gradientRaster units), linear between them.
    std::int64_t amplitudeShape = 0;
    std::int64_t timeShape = 0;
    double first = 0, last = 0; // Hz/m (1.5; filled from the blocks for 1.4 files)
    double delay = 0;           // s
    std::size_t line = 0;
};

struct AdcEvent {               // passed over: kept to be listed
    std::int64_t samples = 0;
    double dwell = 0;           // s
    double delay = 0;           // s
    std::size_t line = 0;
};

// One RF_SHIMS entry: the channels' magnitudes and phases (rad).
struct RfShim {
    std::vector<double> magnitude;
    std::vector<double> phase;
    std::size_t line = 0;
};

// An [EXTENSIONS] list entry: type (the id of an "extension NAME id"
// header), ref (an id in that extension's table), next (0 ends the list).
struct ExtensionEntry {
    std::int64_t type = 0;
    std::int64_t ref = 0;
    std::int64_t next = 0;
    std::size_t line = 0;
};

struct Block {
    std::int64_t id = 0;
    std::int64_t durationRasters = 0;  // in BlockDurationRaster units
    double duration = 0;               // s
    std::int64_t rf = 0, gx = 0, gy = 0, gz = 0, adc = 0, ext = 0;
    std::int64_t shim = 0;             // the RF_SHIMS id its extension list names, 0 none
    std::size_t line = 0;
};

struct Signature {
    bool present = false;
    std::string type;           // "md5"
    std::string hash;           // as stated, lower case
    // The text that is signed, as pypulseq signs it: bytes [0, signedEnd),
    // up to and excluding the newline before "[SIGNATURE]". Files that sign
    // that newline too are bytes [0, signedEnd + 1): a front end accepts either.
    std::size_t signedEnd = 0;
    std::size_t line = 0;       // of [SIGNATURE]
};

struct Sequence {
    Version version;
    Definitions definitions;
    std::vector<Block> blocks;                 // in the file's order
    std::map<std::int64_t, RfEvent> rf;
    std::map<std::int64_t, GradientEvent> gradients;  // [GRADIENTS] and [TRAP] share ids
    std::map<std::int64_t, AdcEvent> adc;
    std::map<std::int64_t, Shape> shapes;
    std::map<std::int64_t, ExtensionEntry> extensions;
    std::map<std::int64_t, RfShim> shims;      // the RF_SHIMS table
    // Extensions (and sections) present but passed over, by name, in the
    // order met, e.g. "LABELSET", "TRIGGERS", "[ADC]".
    std::vector<std::string> skipped;
    Signature signature;
    double totalDuration() const;              // s, sum of the blocks'
};

}  // namespace sarvik::pulseq

#endif
