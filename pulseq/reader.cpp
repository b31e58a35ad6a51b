// The text reader: one pass over the lines fills the sequence, then every
// reference is checked. Errors inside are thrown as ParseError and returned
// as an Error at the API's edge; nothing half read is returned.
#include "sarvik/pulseq/reader.h"

#include <algorithm>
#include <exception>
#include <cstdint>
#include <map>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "raster.h"
#include "sarvik/pulseq/units.h"
#include "shape_codec.h"
#include "text_numbers.h"

namespace sarvik::pulseq {
namespace {

struct ParseError {
    std::size_t line;
    std::string message;
};

// Leaves by throwing, so callers use it mid-function with no return after it. Being noreturn also
// lets a switch case or a value-returning helper end in it.
[[noreturn]] void fail(std::size_t line, std::string message) { throw ParseError{line, std::move(message)}; }

// No newline here, because run() has already cut the text at each one. '\r' is included so that
// files with CRLF line ends read the same as those with LF.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// Narrows the view without copying, so the result still points into the caller's text. A line of
// blanks alone comes back empty, which line() treats as a blank line.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && isSpace(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && isSpace(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

// Refills the caller's vector, so one buffer serves line after line. The tokens are views into s
// and stay valid only while the text behind s does.
void splitTokens(std::string_view s, std::vector<std::string_view>& tokens) {
    tokens.clear();
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && isSpace(s[i])) {
            ++i;
        }
        const std::size_t start = i;
        while (i < s.size() && !isSpace(s[i])) {
            ++i;
        }
        // Blanks at the end of s would otherwise add an empty token. A line that is trimmed and
        // not empty therefore gives at least one token, which lets line() look at tokens_[0]
        // unchecked.
        if (i > start) {
            tokens.push_back(s.substr(start, i - start));
        }
    }
}

// The extensions this reader knows: RF_SHIMS it reads; the others change
// nothing of what the RF and gradients do (labels, triggers, soft delays'
// hints), so a file may require them and still be simulated.
bool knownExtension(std::string_view name) {
    // Consulted only for names listed under RequiredExtensions. An extension that is merely
    // declared and not on this list is passed over without an error. The match is exact, case
    // included.
    return name == "RF_SHIMS" || name == "LABELSET" || name == "LABELINC" || name == "TRIGGERS" || name == "DELAYS";
}

// The values index Reader::seen_, so a new section needs that array enlarged too. Table has no
// bracketed header: an "extension NAME id" line enters it. None is the state before the first
// header.
enum class Section { None, Version, Definitions, Blocks, Rf, Gradients, Trap, Adc, Extensions, Table, Shapes, Signature };

// A state machine fed one line at a time. run() cuts the text into lines, and line() either
// changes section or hands the line to the parser of the current one, which fills seq_. Shapes are
// gathered in stored_ over many lines and decoded by endShape(). References are left until
// finish(), since a block may name events that the file defines further down. An instance serves
// for one run: its state is not reset and the result is moved out. It holds views into the text,
// which must outlive it.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    Sequence run() {
        std::size_t offset = 0;
        std::size_t number = 0;
        while (offset < text_.size()) {
            std::size_t end = text_.find('\n', offset);
            // The last line may lack its newline. The end then stands at the text's size, the
            // offset moves one past it and the loop stops. A text that does end in a newline
            // yields no extra empty line.
            if (end == std::string_view::npos) {
                end = text_.size();
            }
            ++number;
            // The line is passed trimmed, but the offset is that of its untrimmed start, because
            // header() measures the signed text in bytes of the original.
            line(trimmed(text_.substr(offset, end - offset)), number, offset);
            offset = end + 1;
        }
        // A shape that runs to the end of the file has no blank line or header after it to close
        // it. This must come before finish(), which looks shapes up by id.
        endShape();
        finish();
        // seq_ is a member, so a plain return would copy the whole sequence.
        return std::move(seq_);
    }

private:
    void line(std::string_view s, std::size_t number, std::size_t offset) {
        // Set before anything can fail, as the helpers take the line for their messages from here
        // and insert() stores it in the events.
        line_ = number;
        if (s.empty() || s.front() == '#') {
            // A blank line closes a shape, while a comment line does not, so comments may stand
            // among a shape's values. Values after the blank line need a new shape_id.
            if (section_ == Section::Shapes && s.empty()) {
                endShape();
            }
            return;
        }
        // Comes before the tests below so that a signature line is never taken for an extension
        // header. Only a new bracketed header leaves this section.
        if (section_ == Section::Signature && s.front() != '[') {
            signatureLine(s);
            return;
        }
        if (s.front() == '[') {
            // The previous shape may have no blank line after it, so it is closed while its values
            // are still held. When no shape is open this does nothing.
            endShape();
            header(s, offset);
            return;
        }
        splitTokens(s, tokens_);
        // Recognised in whichever section is current except [SIGNATURE], because extension tables
        // carry no bracketed header. The line itself switches the section to Table.
        if (tokens_[0] == "extension") {
            endShape();
            extensionHeader();
            return;
        }
        switch (section_) {
            case Section::None:
                fail(line_, "'" + std::string(s.substr(0, 40)) + "' is outside any section");
            case Section::Version: versionLine(); break;
            case Section::Definitions: definitionLine(s); break;
            case Section::Blocks: blockLine(); break;
            case Section::Rf: rfLine(); break;
            case Section::Gradients: gradientLine(); break;
            case Section::Trap: trapLine(); break;
            case Section::Adc: adcLine(); break;
            case Section::Extensions: extensionLine(); break;
            case Section::Table: tableLine(); break;
            case Section::Shapes: shapeLine(); break;
            case Section::Signature: break;
        }
    }

    // Settles everything that depends on entering or leaving a section: the version is judged when
    // its section is left, a repeat is refused, and the end of the signed text is noted. s is the
    // trimmed line and offset the start of the raw one.
    void header(std::string_view s, std::size_t offset) {
        if (s.back() != ']') {
            fail(line_, "section header '" + std::string(s.substr(0, 40)) + "' lacks its closing ']'");
        }
        const std::string_view name = s.substr(1, s.size() - 2);
        static const std::pair<std::string_view, Section> kSections[] = {
            {"VERSION", Section::Version}, {"DEFINITIONS", Section::Definitions}, {"BLOCKS", Section::Blocks},
            {"RF", Section::Rf},           {"GRADIENTS", Section::Gradients},     {"TRAP", Section::Trap},
            {"ADC", Section::Adc},         {"EXTENSIONS", Section::Extensions},   {"SHAPES", Section::Shapes},
            {"SIGNATURE", Section::Signature}};
        const auto found = std::find_if(std::begin(kSections), std::end(kSections),
                                        [name](const auto& entry) { return entry.first == name; });
        if (found == std::end(kSections)) {
            fail(line_, "unknown section [" + std::string(name.substr(0, 40)) + "]");
        }
        const Section next = found->second;
        // The version has to be judged before the next section's lines are read, since it decides
        // how many columns they have. finish() checks again for files where no bracketed header
        // follows directly on [VERSION].
        if (section_ == Section::Version) {
            checkVersion();
        }
        const std::size_t index = static_cast<std::size_t>(next);
        // seen_ holds the line of each section's header, and 0 means not met, which works because
        // lines count from 1.
        if (seen_[index] != 0) {
            fail(line_, "a second [" + std::string(name) + "] section (the first is on line " +
                            std::to_string(seen_[index]) + ")");
        }
        seen_[index] = line_;
        // The three sections exempted here are read alike in each version, so they may stand
        // before [VERSION].
        if (next != Section::Version && next != Section::Definitions && next != Section::Signature &&
            seen_[static_cast<std::size_t>(Section::Version)] == 0) {
            fail(line_, "[" + std::string(name) + "] comes before [VERSION], which decides its columns");
        }
        if (next == Section::Signature) {
            // Steps back over the line break before the header, two bytes for CRLF and one for LF.
            // If the header starts at byte 200 after an LF, signedEnd is 199; after a CRLF it is
            // 198. A header at the very start of the text gives 0.
            std::size_t end = offset;
            if (end > 0 && text_[end - 1] == '\n') {
                --end;
                if (end > 0 && text_[end - 1] == '\r') {
                    --end;
                }
            }
            seq_.signature.present = true;
            seq_.signature.signedEnd = end;
            seq_.signature.line = line_;
        }
        // Listed at its header, so an [ADC] section with no lines is reported as skipped too. Its
        // lines are still parsed into seq_.adc, against which blocks' ADC ids are checked.
        if (next == Section::Adc) {
            skip("[ADC]");
        }
        section_ = next;
    }

    // Keeps the order in which names are met and adds each once.
    void skip(const std::string& name) {
        if (std::find(seq_.skipped.begin(), seq_.skipped.end(), name) == seq_.skipped.end()) {
            seq_.skipped.push_back(name);
        }
    }

    // Token i as a number of the kind asked, or a failure naming the field.
    double real(std::size_t i, const char* field) const {
        // The index is not checked here: callers must have settled the token count first, through
        // columns() or a test of their own. Quoted text is cut to 40 characters so that a damaged
        // line cannot flood the message.
        const auto value = detail::parseReal(tokens_[i]);
        if (!value) {
            fail(line_, std::string(field) + " '" + std::string(tokens_[i].substr(0, 40)) + "' is not a finite number");
        }
        return *value;
    }
    // The least value states the meaning of the field: 1 for an id being defined or a reference
    // that must be there, 0 where zero means none or an empty count.
    std::int64_t integer(std::size_t i, const char* field, std::int64_t least) const {
        const auto value = detail::parseInteger(tokens_[i]);
        if (!value) {
            fail(line_, std::string(field) + " '" + std::string(tokens_[i].substr(0, 40)) + "' is not a whole number");
        }
        if (*value < least) {
            fail(line_, std::string(field) + " " + std::to_string(*value) + " is below " + std::to_string(least));
        }
        return *value;
    }
    double nonNegative(std::size_t i, const char* field) const {
        const double value = real(i, field);
        if (value < 0) {
            fail(line_, std::string(field) + " " + detail::number(value) + " is negative");
        }
        return value;
    }
    // The exact count is required, which both tells 1.4 lines from 1.5 ones and makes the fixed
    // token indexes that follow valid. The message names the version because the same line may be
    // right for another one.
    void columns(std::size_t count, const char* section, const char* layout) const {
        if (tokens_.size() != count) {
            fail(line_, "a " + std::string(section) + " line of version " + versionText() + " has " +
                            std::to_string(count) + " fields (" + layout + "), this one " +
                            std::to_string(tokens_.size()));
        }
    }
    std::string versionText() const {
        return std::to_string(seq_.version.major) + "." + std::to_string(seq_.version.minor);
    }
    // Meaningful once [VERSION] has been read, which header() ensures for the sections whose
    // columns depend on it.
    bool atLeast15() const { return combined_ >= 1005000; }

    template <class Map>
    typename Map::mapped_type& insert(Map& map, std::int64_t id, const char* what) {
        auto [it, added] = map.try_emplace(id);
        if (!added) {
            fail(line_, std::string(what) + " id " + std::to_string(id) + " is defined twice (first on line " +
                            std::to_string(it->second.line) + ")");
        }
        it->second.line = line_;
        return it->second;
    }

    void versionLine() {
        if (tokens_.size() != 2) {
            fail(line_, "a [VERSION] line is 'major N', 'minor N' or 'revision N'");
        }
        std::string_view value = tokens_[1];
        // Only the revision may carry a suffix: "1post2" is cut to "1", while a major or minor
        // written that way is refused.
        if (tokens_[0] == "revision") {  // "1post2" and the like: the leading digits
            std::size_t digits = 0;
            while (digits < value.size() && value[digits] >= '0' && value[digits] <= '9') {
                ++digits;
            }
            value = value.substr(0, digits);
        }
        const auto number = detail::parseInteger(value);
        // The upper limit of 999 keeps the three fields from running into one another in
        // combined_, and keeps that sum within an int.
        if (!number || *number < 0 || *number > 999) {
            fail(line_, "version field '" + std::string(tokens_[1].substr(0, 20)) + "' is not a whole number from 0 to 999");
        }
        const int v = static_cast<int>(*number);
        if (tokens_[0] == "major") {
            seq_.version.major = v;
        } else if (tokens_[0] == "minor") {
            seq_.version.minor = v;
        } else if (tokens_[0] == "revision") {
            seq_.version.revision = v;
        } else {
            fail(line_, "unknown [VERSION] field '" + std::string(tokens_[0].substr(0, 20)) + "'");
        }
        // One number that orders versions: 1.5.1 becomes 1005001 and 1.4.0 becomes 1004000. It is
        // rebuilt after each field, so the fields may come in any order, and it is complete only
        // once the section ends.
        combined_ = seq_.version.major * 1000000 + seq_.version.minor * 1000 + seq_.version.revision;
        versionLine_ = line_;
    }

    void checkVersion() const {
        // Accepts 1004000 up to but not including 1006000, so any revision of 1.4 or 1.5 passes.
        // The error points at the last [VERSION] line read.
        if (combined_ < 1004000 || combined_ >= 1006000) {
            fail(versionLine_, "version " + versionText() + "." + std::to_string(seq_.version.revision) +
                                   " is not read: this reader reads Pulseq 1.4.x and 1.5.x");
        }
    }

    void definitionLine(std::string_view s) {
        const std::string key(tokens_[0]);
        // The line is trimmed, so the key starts at its first character and cutting off the key's
        // length leaves the value with its inner blanks as written.
        std::string_view rest = trimmed(s.substr(tokens_[0].size()));
        // A key given twice keeps its last text. Keys the reader has no use for are kept here as
        // well.
        seq_.definitions.all[key] = std::string(rest);
        // Pairs each raster's name with the member it fills, so a further raster needs only a row.
        // These values are in seconds in the file and are stored unscaled.
        const struct {
            const char* name;
            double Definitions::*field;
        } rasters[] = {{"GradientRasterTime", &Definitions::gradientRaster},
                       {"RadiofrequencyRasterTime", &Definitions::rfRaster},
                       {"AdcRasterTime", &Definitions::adcRaster},
                       {"BlockDurationRaster", &Definitions::blockRaster}};
        for (const auto& raster : rasters) {
            if (key == raster.name) {
                if (tokens_.size() != 2) {
                    fail(line_, key + " takes one value");
                }
                const double value = real(1, raster.name);
                // Refusing zero here is what lets finish() read a raster of 0 as one that was
                // never given.
                if (!(value > 0)) {
                    fail(line_, key + " " + detail::number(value) + " is not positive");
                }
                seq_.definitions.*raster.field = value;
            }
        }
        if (key == "RequiredExtensions") {
            // Only collected here. Whether the names are known is checked in finish(), and the
            // line is kept for that message.
            for (std::size_t i = 1; i < tokens_.size(); ++i) {
                seq_.definitions.requiredExtensions.emplace_back(tokens_[i]);
            }
            requiredLine_ = line_;
        }
    }

    void blockLine() {
        columns(8, "[BLOCKS]", "id duration rf gx gy gz adc ext");
        const std::int64_t id = integer(0, "block id", 1);
        // Blocks are kept in a vector to preserve their playing order, so a separate set finds
        // duplicate ids. The ids need not rise.
        if (!blockIds_.insert(id).second) {
            fail(line_, "block id " + std::to_string(id) + " is defined twice");
        }
        Block block;
        block.id = id;
        // Kept as a whole count of block rasters. The length in seconds is worked out in
        // finishBlock(), as [DEFINITIONS] may come later in the file.
        block.durationRasters = integer(1, "block duration", 0);
        block.rf = integer(2, "block rf id", 0);
        block.gx = integer(3, "block gx id", 0);
        block.gy = integer(4, "block gy id", 0);
        block.gz = integer(5, "block gz id", 0);
        block.adc = integer(6, "block adc id", 0);
        block.ext = integer(7, "block ext id", 0);
        block.line = line_;
        seq_.blocks.push_back(block);
    }

    // Versions differ in the columns from the sixth on, while the first five are shared and read
    // once at the end. Each branch checks its column count before any token is touched and inserts
    // the event before filling it. In 1.4 files center, the ppm offsets and use keep their
    // defaults.
    void rfLine() {
        RfEvent* rf = nullptr;
        if (atLeast15()) {
            columns(12, "[RF]", "id amplitude mag_id phase_id time_id center delay freq_ppm phase_ppm freq phase use");
            rf = &insert(seq_.rf, integer(0, "RF id", 1), "RF");
            rf->center = secondsFromMicroseconds(nonNegative(5, "RF center"));
            rf->delay = secondsFromMicroseconds(nonNegative(6, "RF delay"));
            rf->freqPpm = real(7, "RF freq_ppm");
            rf->phasePpm = real(8, "RF phase_ppm");
            rf->freqOffset = real(9, "RF freq");
            rf->phaseOffset = real(10, "RF phase");
            if (tokens_[11].size() != 1) {
                fail(line_, "RF use '" + std::string(tokens_[11].substr(0, 20)) + "' is not one letter");
            }
            rf->use = tokens_[11][0];
        } else {
            columns(8, "[RF]", "id amplitude mag_id phase_id time_id delay freq phase");
            rf = &insert(seq_.rf, integer(0, "RF id", 1), "RF");
            rf->delay = secondsFromMicroseconds(nonNegative(5, "RF delay"));
            rf->freqOffset = real(6, "RF freq");
            rf->phaseOffset = real(7, "RF phase");
        }
        rf->amplitude = real(1, "RF amplitude");
        // The magnitude shape is required, whereas 0 in the phase or time column means the event
        // has none.
        rf->magnitudeShape = integer(2, "RF mag_id", 1);
        rf->phaseShape = integer(3, "RF phase_id", 0);
        rf->timeShape = integer(4, "RF time_id", 0);
    }

    // In 1.5 the first and last values stand between the amplitude and the shape ids, which shifts
    // every column after them by two. Only the id and the amplitude keep their places.
    void gradientLine() {
        GradientEvent* g = nullptr;
        if (atLeast15()) {
            columns(7, "[GRADIENTS]", "id amplitude first last amp_id time_id delay");
            g = &insert(seq_.gradients, integer(0, "gradient id", 1), "gradient");
            g->first = real(2, "gradient first");
            g->last = real(3, "gradient last");
            g->amplitudeShape = integer(4, "gradient amp_id", 1);
            g->timeShape = integer(5, "gradient time_id", 0);
            g->delay = secondsFromMicroseconds(nonNegative(6, "gradient delay"));
        } else {
            columns(5, "[GRADIENTS]", "id amplitude amp_id time_id delay");
            g = &insert(seq_.gradients, integer(0, "gradient id", 1), "gradient");
            g->amplitudeShape = integer(2, "gradient amp_id", 1);
            g->timeShape = integer(3, "gradient time_id", 0);
            g->delay = secondsFromMicroseconds(nonNegative(4, "gradient delay"));
            // Asks finish() to work out first and last from the order of the blocks, which is not
            // known until the whole file is read.
            firstLastMissing_ = true;
        }
        g->kind = GradientEvent::Kind::Arbitrary;
        g->amplitude = real(1, "gradient amplitude");
    }

    void trapLine() {
        columns(6, "[TRAP]", "id amplitude rise flat fall delay");
        // Goes into the same map as the arbitrary gradients, so an id used in both [GRADIENTS] and
        // [TRAP] is refused as a duplicate, and a block's gradient id needs only one lookup.
        GradientEvent& g = insert(seq_.gradients, integer(0, "gradient id", 1), "gradient");
        g.kind = GradientEvent::Kind::Trapezoid;
        g.amplitude = real(1, "trapezoid amplitude");
        g.rise = secondsFromMicroseconds(nonNegative(2, "trapezoid rise"));
        g.flat = secondsFromMicroseconds(nonNegative(3, "trapezoid flat"));
        g.fall = secondsFromMicroseconds(nonNegative(4, "trapezoid fall"));
        g.delay = secondsFromMicroseconds(nonNegative(5, "trapezoid delay"));
    }

    void adcLine() {
        if (atLeast15()) {
            columns(9, "[ADC]", "id num dwell delay freq_ppm phase_ppm freq phase phase_id");
        } else {
            columns(6, "[ADC]", "id num dwell delay freq phase");
        }
        AdcEvent& adc = insert(seq_.adc, integer(0, "ADC id", 1), "ADC");
        adc.samples = integer(1, "ADC num", 0);
        // The dwell is in nanoseconds, unlike the delay beside it, which is in microseconds. A
        // dwell of 5000 becomes 5e-6 s. The remaining columns are counted but not read.
        adc.dwell = nonNegative(2, "ADC dwell") * 1e-9;
        adc.delay = secondsFromMicroseconds(nonNegative(3, "ADC delay"));
    }

    void extensionLine() {
        columns(4, "[EXTENSIONS]", "id type ref next_id");
        ExtensionEntry& e = insert(seq_.extensions, integer(0, "extension id", 1), "extension list entry");
        e.type = integer(1, "extension type", 1);
        // Zero is let through because the meaning of ref belongs to the extension. For RF_SHIMS
        // entries, finish() requires it to be in the table.
        e.ref = integer(2, "extension ref", 0);
        e.next = integer(3, "extension next_id", 0);
    }

    void extensionHeader() {
        if (tokens_.size() != 3) {
            fail(line_, "an extension header is 'extension NAME id'");
        }
        const std::int64_t type = integer(2, "extension type id", 1);
        const std::string name(tokens_[1]);
        // The type id must be unique because list entries name their extension by it. The loop
        // below makes the name unique too, so there is at most one RF_SHIMS table and shimType_ is
        // set at most once.
        if (!extensionTypes_.emplace(type, name).second) {
            fail(line_, "extension type id " + std::to_string(type) + " is given twice");
        }
        for (const auto& [otherType, otherName] : extensionTypes_) {
            if (otherName == name && otherType != type) {
                fail(line_, "extension " + name + " is declared twice");
            }
        }
        // Set for each table, since it decides how tableLine() treats all the lines up to the next
        // header.
        tableIsShims_ = name == "RF_SHIMS";
        if (tableIsShims_) {
            shimType_ = type;
        } else {
            skip(name);
        }
        section_ = Section::Table;
    }

    void tableLine() {
        if (!tableIsShims_) {
            return;  // passed over (listed in skipped)
        }
        // Besides naming the layout, this keeps the subtraction of 2 in the message below from
        // wrapping round.
        if (tokens_.size() < 2) {
            fail(line_, "an RF_SHIMS line is 'id num_chan magn_1 phase_1 ... magn_C phase_C'");
        }
        RfShim& shim = insert(seq_.shims, integer(0, "RF_SHIMS id", 1), "RF_SHIMS");
        const std::int64_t channels = integer(1, "RF_SHIMS num_chan", 1);
        // The limit on channels is tested first, so the product stays small whatever number the
        // file states. Eight channels need 2 + 2 * 8 = 18 tokens.
        if (channels > 1024 || tokens_.size() != 2 + 2 * static_cast<std::size_t>(channels)) {
            fail(line_, "RF_SHIMS entry has num_chan " + std::to_string(channels) + " but " +
                            std::to_string(tokens_.size() - 2) + " values after it (a magnitude and a phase per channel)");
        }
        // The values alternate: channel 0 has tokens 2 and 3, channel 1 has tokens 4 and 5. Both
        // vectors grow together, so they keep equal length.
        for (std::size_t c = 0; c < static_cast<std::size_t>(channels); ++c) {
            shim.magnitude.push_back(nonNegative(2 + 2 * c, "RF_SHIMS magnitude"));
            shim.phase.push_back(real(3 + 2 * c, "RF_SHIMS phase"));
        }
    }

    // Expects shape_id, then num_samples, then values, with as many values on a line as the file
    // likes. Values are only gathered in stored_, as they may be compressed; endShape() decodes
    // them when the shape is complete.
    void shapeLine() {
        if (tokens_[0] == "shape_id") {
            // A new shape_id may follow the last shape's values with no blank line between. The
            // previous shape must be decoded before its id and values are overwritten below.
            endShape();
            if (tokens_.size() != 2) {
                fail(line_, "'shape_id' takes one id");
            }
            shapeId_ = integer(1, "shape_id", 1);
            shapeLine_ = line_;
            // -1 means num_samples has not been read. A stated count is at least 1, so the two
            // cannot be confused.
            numSamples_ = -1;
            stored_.clear();
            return;
        }
        if (shapeId_ == 0) {
            fail(line_, "shape values before any shape_id");
        }
        if (tokens_[0] == "num_samples") {
            if (tokens_.size() != 2 || numSamples_ >= 0 || !stored_.empty()) {
                fail(line_, "'num_samples N' comes once, right after shape_id");
            }
            numSamples_ = integer(1, "num_samples", 1);
            return;
        }
        if (numSamples_ < 0) {
            fail(line_, "shape " + std::to_string(shapeId_) + " has values before its num_samples");
        }
        for (std::size_t i = 0; i < tokens_.size(); ++i) {
            stored_.push_back(real(i, "shape value"));
            // Checked after each value, so a file with endless values is stopped early and memory
            // stays bounded.
            if (stored_.size() > detail::kMaxShapeSamples) {
                fail(line_, "shape " + std::to_string(shapeId_) + " stores more values than a shape may have (" +
                                std::to_string(detail::kMaxShapeSamples) + ")");
            }
        }
    }

    // Turns the gathered values into a Shape. It is called wherever a shape might end, so it does
    // nothing when none is open.
    void endShape() {
        if (shapeId_ == 0) {
            return;
        }
        const std::int64_t id = shapeId_;
        // Marks the shape as closed, so a second call, say for a blank line followed by a header,
        // does not store it again.
        shapeId_ = 0;
        if (numSamples_ < 0) {
            fail(shapeLine_, "shape " + std::to_string(id) + " has no num_samples");
        }
        detail::Decoded decoded = detail::decompressShape(stored_, static_cast<std::size_t>(numSamples_));
        if (!decoded.error.empty()) {
            fail(shapeLine_, "shape " + std::to_string(id) + ": " + decoded.error);
        }
        const std::size_t saved = line_;
        // insert() takes its line from line_, which by now is at whatever ended the shape. It is
        // pointed at the shape_id line for the call, so that a duplicate is reported there and
        // Shape::line holds it, and then put back.
        line_ = shapeLine_;
        Shape& shape = insert(seq_.shapes, id, "shape");
        line_ = saved;
        shape.samples = std::move(decoded.samples);
    }

    void signatureLine(std::string_view s) {
        splitTokens(s, tokens_);
        if (tokens_.size() != 2) {
            fail(line_, "a [SIGNATURE] line is 'Type md5' or 'Hash <hex digits>'");
        }
        std::string value(tokens_[1]);
        if (tokens_[0] == "Type") {
            seq_.signature.type = value;
        } else if (tokens_[0] == "Hash") {
            // Only the hash is folded to lower case, by plain ASCII arithmetic, so the result does
            // not depend on the locale. Whether it matches the text is not judged here.
            std::transform(value.begin(), value.end(), value.begin(),
                           [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
            seq_.signature.hash = value;
        } else {
            fail(line_, "unknown [SIGNATURE] field '" + std::string(tokens_[0].substr(0, 20)) + "'");
        }
    }

    // ---- after the last line: what must be there, and every reference.

    const Shape& shapeOf(std::int64_t id, std::size_t line, const std::string& who) const {
        const auto it = seq_.shapes.find(id);
        if (it == seq_.shapes.end()) {
            fail(line, who + " refers to shape " + std::to_string(id) + ", which [SHAPES] does not define");
        }
        return it->second;
    }

    void checkTimes(const Shape& times, std::size_t line, const std::string& who) const {
        for (std::size_t k = 0; k < times.samples.size(); ++k) {
            // Times must rise strictly, since equal neighbours would leave no interval to
            // interpolate over. The times 0, 5, 5 fail at k = 2, reported as sample 3. It follows
            // that the last time is the largest, which gradientEnd() and finishBlock() use as the
            // shape's end.
            if (times.samples[k] < 0 || (k > 0 && !(times.samples[k] > times.samples[k - 1]))) {
                fail(line, who + "'s time shape does not rise from zero or more (sample " + std::to_string(k + 1) + ")");
            }
        }
    }

    // The order matters: version and rasters first, then the events' shapes and the extension
    // entries, then the blocks, which follow those references without checking them again, and
    // last the missing gradient ends, which need the blocks' lengths.
    void finish() {
        Definitions& d = seq_.definitions;
        if (seen_[static_cast<std::size_t>(Section::Version)] == 0) {
            fail(0, "the file has no [VERSION] section (is it a Pulseq file?)");
        }
        checkVersion();
        if (seen_[static_cast<std::size_t>(Section::Blocks)] == 0) {
            fail(0, "the file has no [BLOCKS] section");
        }
        // This is 0 when the file has no [DEFINITIONS], and the message then refers to the file as
        // a whole.
        const std::size_t definitionsLine = seen_[static_cast<std::size_t>(Section::Definitions)];
        const struct {
            const char* name;
            double value;
        } needed[] = {{"GradientRasterTime", d.gradientRaster},
                      {"RadiofrequencyRasterTime", d.rfRaster},
                      {"BlockDurationRaster", d.blockRaster}};
        for (const auto& raster : needed) {
            // Zero can only mean the line was absent, as definitionLine() refuses values that are
            // not positive. AdcRasterTime is not demanded here.
            if (raster.value == 0) {
                fail(definitionsLine, std::string("[DEFINITIONS] lacks ") + raster.name);
            }
        }
        for (const std::string& name : d.requiredExtensions) {
            if (!knownExtension(name)) {
                fail(requiredLine_, "the file requires extension " + name +
                                        ", which this reader does not know (it knows RF_SHIMS, LABELSET, LABELINC, "
                                        "TRIGGERS and DELAYS)");
            }
        }
        // Runs over all events, used by a block or not, so a bad reference is refused even in an
        // event that never plays.
        for (const auto& [id, rf] : seq_.rf) {
            const std::string who = "RF event " + std::to_string(id);
            const std::size_t n = shapeOf(rf.magnitudeShape, rf.line, who).samples.size();
            if (rf.phaseShape != 0 && shapeOf(rf.phaseShape, rf.line, who).samples.size() != n) {
                fail(rf.line, who + "'s phase shape " + std::to_string(rf.phaseShape) +
                                  " differs in length from its magnitude shape " + std::to_string(rf.magnitudeShape));
            }
            if (rf.timeShape != 0) {
                const Shape& times = shapeOf(rf.timeShape, rf.line, who);
                if (times.samples.size() != n) {
                    fail(rf.line, who + "'s time shape differs in length from its magnitude shape");
                }
                checkTimes(times, rf.line, who);
            }
        }
        for (const auto& [id, g] : seq_.gradients) {
            // Trapezoids have no shapes to look up.
            if (g.kind != GradientEvent::Kind::Arbitrary) {
                continue;
            }
            const std::string who = "gradient " + std::to_string(id);
            const std::size_t n = shapeOf(g.amplitudeShape, g.line, who).samples.size();
            if (g.timeShape != 0) {
                const Shape& times = shapeOf(g.timeShape, g.line, who);
                if (times.samples.size() != n) {
                    fail(g.line, who + "'s time shape differs in length from its amplitude shape");
                }
                checkTimes(times, g.line, who);
            }
        }
        for (const auto& [id, e] : seq_.extensions) {
            if (extensionTypes_.find(e.type) == extensionTypes_.end()) {
                fail(e.line, "extension list entry " + std::to_string(id) + " has type " + std::to_string(e.type) +
                                 ", which no 'extension NAME id' declares");
            }
            // Only RF_SHIMS references can be followed, because the other extensions' tables are
            // not stored. When no RF_SHIMS table was declared, shimType_ is -1 and matches no
            // entry, since types are at least 1.
            if (e.type == shimType_ && seq_.shims.find(e.ref) == seq_.shims.end()) {
                fail(e.line, "extension list entry " + std::to_string(id) + " refers to RF_SHIMS " +
                                 std::to_string(e.ref) + ", which the RF_SHIMS table does not define");
            }
            if (e.next != 0 && seq_.extensions.find(e.next) == seq_.extensions.end()) {
                fail(e.line, "extension list entry " + std::to_string(id) + " continues with entry " +
                                 std::to_string(e.next) + ", which [EXTENSIONS] does not define");
            }
        }
        // Zero stands for no entry seen yet, which is unambiguous because each entry has at least
        // one channel. The first entry in id order sets the count for the rest.
        std::size_t channels = 0;
        for (const auto& [id, shim] : seq_.shims) {
            if (channels == 0) {
                channels = shim.magnitude.size();
            } else if (shim.magnitude.size() != channels) {
                fail(shim.line, "RF_SHIMS " + std::to_string(id) + " has " + std::to_string(shim.magnitude.size()) +
                                    " channels, the ones before it " + std::to_string(channels));
            }
        }
        for (Block& block : seq_.blocks) {
            finishBlock(block);
        }
        if (firstLastMissing_) {
            fillFirstAndLast();
        }
    }

    template <class Map>
    void reference(const Map& map, std::int64_t id, const Block& block, const char* what, const char* section) const {
        // An id of 0 means the block has no such event and passes.
        if (id != 0 && map.find(id) == map.end()) {
            fail(block.line, "block " + std::to_string(block.id) + " refers to " + what + " " + std::to_string(id) +
                                 ", which " + section + " does not define");
        }
    }

    void finishBlock(Block& block) {
        const Definitions& d = seq_.definitions;
        reference(seq_.rf, block.rf, block, "RF event", "[RF]");
        reference(seq_.gradients, block.gx, block, "gradient", "[GRADIENTS] or [TRAP]");
        reference(seq_.gradients, block.gy, block, "gradient", "[GRADIENTS] or [TRAP]");
        reference(seq_.gradients, block.gz, block, "gradient", "[GRADIENTS] or [TRAP]");
        reference(seq_.adc, block.adc, block, "ADC event", "[ADC]");
        reference(seq_.extensions, block.ext, block, "extension list entry", "[EXTENSIONS]");
        // For example, 100 rasters of 10 us make a block of 1 ms.
        block.duration = static_cast<double>(block.durationRasters) * d.blockRaster;
        // The extension list: at most one RF shim, and no loop.
        visited_.clear();
        // Follows the list through next until 0. The lookup cannot miss: reference() has checked
        // the first id and finish() the next of each entry. The loop test comes before the shim
        // test, so a list that loops through its shim entry is reported as a loop, not as two
        // shims.
        for (std::int64_t e = block.ext; e != 0;) {
            const ExtensionEntry& entry = seq_.extensions.at(e);
            if (std::find(visited_.begin(), visited_.end(), e) != visited_.end()) {
                fail(block.line, "block " + std::to_string(block.id) + "'s extension list loops back on itself");
            }
            visited_.push_back(e);
            if (entry.type == shimType_) {
                if (block.shim != 0) {
                    fail(block.line, "block " + std::to_string(block.id) + " has two RF_SHIMS entries");
                }
                block.shim = entry.ref;
            }
            e = entry.next;
        }
        // Every event ends within its block.
        const double slack = block.duration * detail::kRasterTolerance + 1e-12;
        const auto within = [&](double end, const std::string& who) {
            if (end > block.duration + slack) {
                fail(block.line, "block " + std::to_string(block.id) + " lasts " + detail::seconds(block.duration) +
                                     ", but its " + who + " ends at " + detail::seconds(end));
            }
        };
        if (block.rf != 0) {
            const RfEvent& rf = seq_.rf.at(block.rf);
            const Shape& magnitude = seq_.shapes.at(rf.magnitudeShape);
            // Without a time shape the samples sit at raster centres, so the RF lasts a full
            // raster per sample: 1000 samples at 1 us last 1 ms. With one, it ends at the last
            // time listed.
            double span = static_cast<double>(magnitude.samples.size()) * d.rfRaster;
            if (rf.timeShape != 0) {
                span = seq_.shapes.at(rf.timeShape).samples.back() * d.rfRaster;
            }
            within(rf.delay + span, "RF event " + std::to_string(block.rf));
        }
        for (const std::int64_t id : {block.gx, block.gy, block.gz}) {
            if (id != 0) {
                within(gradientEnd(seq_.gradients.at(id)), "gradient " + std::to_string(id));
            }
        }
    }

    // The end of a gradient from its block's start, delay included. finishBlock() uses it to check
    // the fit and fillFirstAndLast() to see whether the gradient reaches its block's end. Both
    // must agree, so a change here affects the two.
    double gradientEnd(const GradientEvent& g) const {
        const double raster = seq_.definitions.gradientRaster;
        if (g.kind == GradientEvent::Kind::Trapezoid) {
            return g.delay + g.rise + g.flat + g.fall;
        }
        if (g.timeShape != 0) {
            return g.delay + seq_.shapes.at(g.timeShape).samples.back() * raster;
        }
        return g.delay + static_cast<double>(seq_.shapes.at(g.amplitudeShape).samples.size()) * raster;
    }

    // Version 1.4 stores no first and last values of an arbitrary gradient:
    // as pypulseq restores them, first is the previous block's last on that
    // axis when that gradient ran to its block's end (else 0), last the
    // waveform's linear extrapolation half a raster on (an extended
    // trapezoid's: its last point); each event takes them at its first use.
    void fillFirstAndLast() {
        // A gradient may play in several blocks but holds one first and one last. The set makes
        // the earliest use decide them, taking axes in the order x, y, z within a block.
        std::set<std::int64_t> filled;
        double previousLast[3] = {0, 0, 0};
        for (const Block& block : seq_.blocks) {
            const std::int64_t ids[3] = {block.gx, block.gy, block.gz};
            for (int axis = 0; axis < 3; ++axis) {
                if (ids[axis] == 0) {
                    // With nothing playing on the axis, the next gradient there starts from zero.
                    // A trapezoid below resets the value for the same reason, as it ends at zero.
                    previousLast[axis] = 0;
                    continue;
                }
                GradientEvent& g = seq_.gradients.at(ids[axis]);
                if (g.kind != GradientEvent::Kind::Arbitrary) {
                    previousLast[axis] = 0;
                    continue;
                }
                if (filled.insert(ids[axis]).second) {
                    const std::vector<double>& w = seq_.shapes.at(g.amplitudeShape).samples;
                    // A delay means the axis rests before the waveform starts, so it cannot carry
                    // on from the block before.
                    g.first = g.delay > 0 ? 0.0 : previousLast[axis];
                    if (g.timeShape != 0 || w.size() < 2) {
                        g.last = g.amplitude * w.back();
                    } else {
                        // The last sample sits half a raster before the end, so half of the final
                        // step is added: w + (w - v) / 2 = (3w - v) / 2. Samples ending in 0.8 and
                        // 1.0 give 1.1, times the amplitude. A single sample has no step to extend
                        // and is used as it is above.
                        g.last = g.amplitude * ((3 * w.back() - w[w.size() - 2]) * 0.5);
                    }
                }
                // Done for reused gradients too, because the same event may fill one block and
                // stop short in a longer one.
                const double end = gradientEnd(g);
                // The same allowance as in finishBlock(), applied the other way: a gradient that
                // stops short of the block's end by more than this has returned to zero before the
                // next block. One ending at 0.9 ms in a 1 ms block hands on 0.
                previousLast[axis] = end + block.duration * detail::kRasterTolerance + 1e-12 < block.duration ? 0.0 : g.last;
            }
        }
    }

    // Not owned: the caller's text has to stay in place while the reader runs, as tokens_ points
    // into it too. What goes into seq_ is copied.
    std::string_view text_;
    Sequence seq_;
    Section section_ = Section::None;
    std::size_t line_ = 0;
    // One slot per Section value, holding the header's line or 0.
    std::size_t seen_[12] = {};
    std::size_t versionLine_ = 0;
    std::size_t requiredLine_ = 0;
    int combined_ = 0;
    std::vector<std::string_view> tokens_;
    // Scratch space for finishBlock(), kept as a member so that its memory is reused from block to
    // block.
    std::vector<std::int64_t> visited_;
    std::set<std::int64_t> blockIds_;
    std::map<std::int64_t, std::string> extensionTypes_;
    bool tableIsShims_ = false;
    // -1 until an RF_SHIMS table is declared, a value no extension type can have.
    std::int64_t shimType_ = -1;
    bool firstLastMissing_ = false;
    // 0 means no shape is open.
    std::int64_t shapeId_ = 0;
    std::size_t shapeLine_ = 0;
    std::int64_t numSamples_ = -1;
    std::vector<double> stored_;
};

}  // namespace

// The boundary where exceptions become a Result. The Reader is a temporary and the sequence it
// returns owns its data, so the text may be released after the call.
Result<Sequence> readSequence(std::string_view text) {
    Result<Sequence> result;
    try {
        result.value = Reader(text).run();
        // Set only after run() has returned, so any throw leaves the result marked as failed.
        result.ok = true;
    } catch (const ParseError& e) {
        result.error.line = e.line;
        result.error.message = e.message;
    } catch (const std::bad_alloc&) {
        result.error.message = "not enough memory to read the file";
    } catch (const std::exception& e) {
        result.error.message = std::string("the file could not be read: ") + e.what();
    }
    // A failed result carries an empty sequence beside its error.
    if (!result.ok) {
        result.value = Sequence();
    }
    return result;
}

}  // namespace sarvik::pulseq
