// Every wire record of the SDK against the simulated device's own
// transcription of its layout: for random field values the simulator packs
// one form and the form that belongs to it; the SDK converting the first
// must give the second, in each direction the record has.
#include <cstdint>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <netsdk/NetSdk.h>
#include "devsim_client.h"
#include "login_support.h"
#include "module/config/ConfigRecords.h"

using devsim::Json;
using Bytes = std::vector<uint8_t>;
using logintest::Sim;
using netsdk::config::AllRecords;
using netsdk::config::RecordEntry;

namespace netsdk::config {
void PrintTo(const RecordEntry& e, std::ostream* os) {
    *os << e.name;
}
}  // namespace netsdk::config

namespace {

constexpr int kSeeds = 8;

// Where two byte strings first differ, with a little of both around it.
std::string FirstDifference(const Bytes& got, const Bytes& want) {
    size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i]) {
        ++i;
    }
    std::ostringstream os;
    os << "first difference at byte " << i << " of " << want.size();
    const size_t from = i < 4 ? 0 : i - 4;
    auto window = [&](const Bytes& b) {
        const size_t to = std::min(b.size(), from + 12);
        return devsim::to_hex(std::span<const uint8_t>(b.data() + from, to - from));
    };
    os << ": got " << window(got) << ", want " << window(want) << " (from byte " << from << ")";
    return os.str();
}

class Differential : public ::testing::TestWithParam<RecordEntry> {
protected:
    void SetUp() override { logintest::KeepSdkStarted(); }

    Json Encode(const char* name, int seed, const char* direction) {
        return Sim().call(
            "config_encode",
            Json::object({{"record", name}, {"seed", seed}, {"direction", direction}}));
    }
};

TEST_P(Differential, BothForms) {
    const RecordEntry& e = GetParam();
    for (const char* direction : {"get", "set"}) {
        const bool get = std::strcmp(direction, "get") == 0;
        for (int seed = 0; seed < kSeeds; ++seed) {
            const Json j = Encode(e.name, seed, direction);
            if (j["refused"].is_bool()) {
                // A one-way record: the SDK refuses this direction as well.
                Bytes w(e.record->wireSize, 0), c(e.record->callerSize, 0);
                EXPECT_EQ(e.routine(w.data(), c.data(), get ? 1 : 0), NET_DVR_ERR_PARAMETER)
                    << direction;
                break;
            }
            Bytes wire = devsim::from_hex(j["wire"].as_string());
            Bytes caller = devsim::from_hex(j["caller"].as_string());
            ASSERT_EQ(wire.size(), e.record->wireSize);
            ASSERT_EQ(caller.size(), e.record->callerSize);
            if (get) {
                Bytes out(e.record->callerSize, 0);
                ASSERT_EQ(e.routine(wire.data(), out.data(), 1), 0u) << "seed " << seed;
                ASSERT_EQ(out, caller)
                    << "device to caller, seed " << seed << ": " << FirstDifference(out, caller);
            } else {
                Bytes out(e.record->wireSize, 0);
                ASSERT_EQ(e.routine(out.data(), caller.data(), 0), 0u) << "seed " << seed;
                ASSERT_EQ(out, wire)
                    << "caller to device, seed " << seed << ": " << FirstDifference(out, wire);
            }
        }
    }
}

std::string EntryName(const ::testing::TestParamInfo<RecordEntry>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Records, Differential,
                         ::testing::ValuesIn(AllRecords().begin(), AllRecords().end()), EntryName);

// The simulator transcribes every record the SDK has.
TEST(DifferentialCoverage, TheSimulatorKnowsEveryRecord) {
    logintest::KeepSdkStarted();
    std::set<std::string> known;
    const Json reply = Sim().call("config_records");
    for (const Json& n : reply["records"].as_array()) {
        known.insert(n.as_string());
    }
    for (const RecordEntry& e : AllRecords()) {
        EXPECT_TRUE(known.count(e.name)) << e.name;
    }
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new logintest::LogCapture);
    return RUN_ALL_TESTS();
}
