/*
 * Makes H.264 test streams by running ffmpeg, x264 and a Python rewrap script through the shell.
 * MakeStream derives the file names from a recipe and takes the frame or the field path; both make
 * the .264 stream first, then the optional reference decode, then the groups, since the later
 * files depend on the stream. Each file goes through MakeFixtureOnce, so one that exists already
 * is reused. A failing command leaves its text and output in the error field of the StreamFiles,
 * and the steps after it are skipped.
 */
#include <testsupport/Xz264Streams.h>

#include <cstdint>
#include <cstdio>

#include <testsupport/CameraScene.h>
#include <testsupport/Fixtures.h>
#include <testsupport/Shell.h>

namespace xz264test {

namespace {

std::string SourceFilter(const Recipe& r) {
    const std::string size = std::to_string(r.width) + "x" + std::to_string(r.height);
    if (r.source == "pan") {
        // A window panning over a picture twice the size: new content keeps
        // entering at the edges, vectors point out of the picture.
        return "testsrc2=size=" + std::to_string(2 * r.width) + "x" + std::to_string(2 * r.height) +
               ":rate=25,crop=" + std::to_string(r.width) + ":" + std::to_string(r.height) +
               ":x='t*250':y='t*100'";
    }
    if (r.source == "camera") {
        return orvo::testsupport::CameraScene(r.width, r.height);
    }
    if (r.source == "noise") {
        // Luma takes the whole range, while cb stays between 128 and 168 and cr between 88 and
        // 128. The three random() indices keep separate generators.
        return "nullsrc=size=" + size +
               ":rate=25,geq=lum='random(1)*255':cb='128+random(2)*40':cr='128-random(3)*40'";
    }
    // Any other source name is used directly as the name of an ffmpeg source filter, as with
    // testsrc2 and mandelbrot.
    return r.source + "=size=" + size + ":rate=25";
}

// Only a failure writes *error, so a message from an earlier command survives a later success.
// status starts at -1, which already counts as failed.
bool Run(const std::string& cmd, std::string* error) {
    int status = -1;
    const std::string out = orvo::testsupport::Shell(cmd + " 2>&1", &status);
    if (status != 0) {
        *error = cmd + ": " + out;
        return false;
    }
    return true;
}

// Leaves x264 little to decide by itself: constant QP, one reference, one slice, no scene cuts and
// no adaptive B pictures, so the picture types follow from bframes and keyint alone. Keyint 12
// starts a new sequence at pictures 0, 12 and 24. The recipe's own options come last, behind the
// fixed ones.
std::string X264(const Recipe& r, int bframes, int keyint, const std::string& size) {
    const std::string b = std::to_string(bframes);
    const std::string k = std::to_string(keyint);
    return "x264 --quiet --no-progress --profile main --no-cabac --ref 1 --partitions i4x4 "
           "--no-8x8dct --bframes " +
           b + " --b-adapt 0 --b-pyramid none --direct temporal --no-weightb --weightp 0 --qp " +
           std::to_string(r.qp) +
           " --aq-mode 0 --no-psy --chroma-qp-offset 0 --slices 1 --scenecut 0 --keyint " + k +
           " --min-keyint " + k + " --threads 1 --input-res " + size + " --fps 25 " + r.x264;
}

// ffmpeg's decode of the x264 stream.
bool MakeReference(StreamFiles* f) {
    // The output has to be yuv420p, as Compare expects Y, U and V planes in that order, one
    // picture after the other.
    return orvo::testsupport::MakeFixtureOnce(f->yuv, [&](const std::string& part) {
        return Run("ffmpeg -v error -threads 1 -i '" + f->h264 +
                       "' -f rawvideo -pix_fmt yuv420p '" + part + "'",
                   &f->error);
    });
}

// The stream is piped from ffmpeg to x264 as raw video, which carries no header; the size
// therefore has to be passed to x264 as well.
bool MakeFrameStream(const Recipe& r, StreamFiles* f, bool reference) {
    const std::string size = std::to_string(r.width) + "x" + std::to_string(r.height);
    std::string* err = &f->error;
    return orvo::testsupport::MakeFixtureOnce(
               f->h264,
               [&](const std::string& part) {
                   // The filter text has single quotes of its own around its expressions, so it is
                   // wrapped in double quotes here, unlike the paths.
                   return Run("ffmpeg -v error -f lavfi -i \"" + SourceFilter(r) + "\" -frames:v " +
                                  std::to_string(r.frames) + " -pix_fmt yuv420p -f rawvideo - | " +
                                  X264(r, r.bframes, r.keyint, size) + " -o '" + part + "' -",
                              err);
               }) &&
           (!reference || MakeReference(f)) &&
           orvo::testsupport::MakeFixtureOnce(f->groups, [&](const std::string& part) {
               return Run("/usr/bin/python3 '" XZ264_REWRAP "' '" + f->h264 + "' '" + part + "'",
                          err);
           });
}

// The top fields, and the first top field followed by the bottom fields,
// each coded by x264 as pictures of half height; the tool combines them.
bool MakeFieldStream(const Recipe& r, StreamFiles* f, bool reference) {
    const std::string half = std::to_string(r.width) + "x" + std::to_string(r.height / 2);
    // Bytes of one 4:2:0 field: 704x576 gives 405504 / 2 * 3 / 2 = 304128.
    const std::string field_bytes = std::to_string(r.width * r.height / 2 * 3 / 2);
    std::string* err = &f->error;
    // Runs the whole chain in a scratch folder beside the output. The commands use paff and groups
    // after the cd, so both have to be absolute paths.
    const auto pipeline = [&](const std::string& paff, const std::string& groups) {
        const std::string dir = paff + ".d";
        const std::string raw = "ffmpeg -v error -f lavfi -i \"" + SourceFilter(r) +
                                "\" -frames:v " + std::to_string(r.frames) + " -pix_fmt yuv420p";
        // tail counts bytes from 1, so +304129 skips exactly one field of 704x576. With 8 frames,
        // second.yuv holds top field 0 and then bottom fields 1 to 7: as many pictures as top.yuv.
        // Both encodes ask for no B pictures and a keyint of 250, whatever the recipe has in those
        // two fields.
        const bool ok =
            Run("rm -rf '" + dir + "' && mkdir '" + dir + "' && cd '" + dir + "' && " + raw +
                    " -vf field=top -f rawvideo top.yuv && " + raw +
                    " -vf field=bottom -f rawvideo bottom.yuv && (head -c " + field_bytes +
                    " top.yuv; tail -c +" + std::to_string(std::stoll(field_bytes) + 1) +
                    " bottom.yuv) > second.yuv && " + X264(r, 0, 250, half) +
                    " -o top.264 top.yuv && " + X264(r, 0, 250, half) +
                    " -o second.264 second.yuv && /usr/bin/python3 '" XZ264_REWRAP
                    "' --fields top.264 second.264 '" +
                    paff + "' '" + groups + "'",
                err);
        // The scratch folder goes after a failure too; the result of the chain is kept in ok
        // beforehand, so the clean-up can't change it.
        Run("rm -rf '" + dir + "'", err);
        return ok;
    };
    return orvo::testsupport::MakeFixtureOnce(f->h264,
                                              [&](const std::string& part) {
                                                  // The groups come with the stream; kept when no
                                                  // process has them yet.
                                                  if (!pipeline(part, part + ".groups")) {
                                                      return false;
                                                  }
                                                  // One run of the pipeline gives both files. Groups
                                                  // that exist already are left alone, and the copy
                                                  // beside the part is removed in either case.
                                                  return Run("test -e '" + f->groups + "' || mv '" +
                                                                 part + ".groups' '" + f->groups +
                                                                 "'; rm -f '" + part + ".groups'",
                                                             err);
                                              }) &&
           (!reference || MakeReference(f)) &&
           orvo::testsupport::MakeFixtureOnce(f->groups, [&](const std::string& part) {
               // Reached only when the groups are still not there, for example because they were
               // deleted while the stream was kept. The chain then runs again, and the stream it
               // makes on the side is thrown away.
               return pipeline(part + ".paff", part) && Run("rm -f '" + part + ".paff'", err);
           });
}

}  // namespace

StreamFiles MakeStream(const Recipe& r, Reference reference) {
    StreamFiles f;
    const std::string dir = orvo::testsupport::FixtureDir("xz264_streams");
    if (dir.empty()) {
        f.error = "no fixture folder";
        return f;
    }
    // The files are named after everything that makes them: a changed recipe
    // or rewrap tool makes new files.
    uint64_t digest = 1469598103934665603ull;
    // Carries the digest on from call to call, so the result depends on the order of the texts as
    // well as on their bytes.
    const auto mix = [&](const std::string& text) {
        for (unsigned char c : text) {
            digest = (digest ^ c) * 1099511628211ull;
        }
    };
    // The slashes keep neighbouring numbers apart: 1 and 12 must not read the same as 11 and 2.
    // For cif_b2_qp15 the text starts with pan/352x288/24/2/12/15/.
    mix(r.source + (r.interlaced ? "/fields/" : "/") + std::to_string(r.width) + "x" +
        std::to_string(r.height) + "/" + std::to_string(r.frames) + "/" +
        std::to_string(r.bframes) + "/" + std::to_string(r.keyint) + "/" + std::to_string(r.qp) +
        "/" + r.x264);
    mix(orvo::testsupport::ReadFile(XZ264_REWRAP));
    // Sixteen hex digits and the terminating zero.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(digest));
    const std::string base = dir + "/" + r.name + "_" + hex;
    f.h264 = base + ".264";
    const bool with_reference = reference == Reference::kMade;
    // The reference is not part of the digest: a later call that wants one finds the same stream
    // and adds only the .yuv. Without a reference the path stays empty.
    f.yuv = with_reference ? base + ".yuv" : "";
    f.groups = base + ".groups";
    const bool made = r.interlaced ? MakeFieldStream(r, &f, with_reference)
                                   : MakeFrameStream(r, &f, with_reference);
    f.ok = made;
    return f;
}

// Built on the first call and kept until the program ends, so references to its entries stay
// valid.
const std::vector<Recipe>& Recipes() {
    static const std::vector<Recipe> kRecipes = {
        {"cif_intra", "testsrc2", 352, 288, 10, 0, 1},
        {"cif_intra_noise", "noise", 352, 288, 4, 0, 1},
        {"cif_ippp", "pan", 352, 288, 30, 0, 15},
        {"cif_ippp_noise", "noise", 352, 288, 12, 0, 250},
        {"cif_b1", "pan", 352, 288, 30, 1, 12},
        {"cif_b2", "pan", 352, 288, 31, 2, 250},
        {"cif_b2_mandelbrot", "mandelbrot", 352, 288, 24, 2, 9},
        {"d1_intra", "testsrc2", 704, 576, 4, 0, 1},
        {"d1_ippp", "pan", 704, 576, 12, 0, 6},
        {"d1_b2", "pan", 704, 576, 20, 2, 10},
        {"cropped_360x240_b2", "pan", 360, 240, 20, 2, 8},
        {"d1_fields", "pan", 704, 576, 8, 0, 250, true},
        {"d1_fields_noise", "noise", 704, 576, 4, 0, 250, true},
        // Below QP 16 x264 turns the loop filter off: I at 12, P at 15, B at 17
        // (filtered); I at 7 and P at 10.
        {"cif_b2_qp15", "pan", 352, 288, 24, 2, 12, false, 15},
        {"cif_ippp_qp10", "testsrc2", 352, 288, 12, 0, 6, false, 10},
        {"d1_fields_qp15", "pan", 704, 576, 6, 0, 250, true, 15},
        // Fields of 360 lines: 23 macroblock rows each, the last half cropped.
        {"fields_720", "pan", 352, 720, 6, 0, 250, true},
    };
    return kRecipes;
}

// An unknown name gives the first recipe, cif_intra, instead of an error; a caller that needs to
// know has to compare the name.
const Recipe& RecipeNamed(const std::string& name) {
    for (const Recipe& r : Recipes()) {
        if (r.name == name) {
            return r;
        }
    }
    return Recipes().front();
}

}  // namespace xz264test
