// Every model's compiled script, step by step, against its simulated modem:
// each reply is matched as the host matches it, within the step's limit.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "DL.h"
#include "catalogue/query.h"
#include "image_writer.h"
#include "wire.h"

namespace flashdl {
namespace {

class ScriptTest : public testing::TestWithParam<int> {};

TEST_P(ScriptTest, RunsToTheEnd)
{
    int m = GetParam();
    BindDLCmdPtr();
    Wire w(model_info(m).token);
    std::string last_file;
    for (const sAT_CMD *s = DL[m].ptr; s->type != STEP_END; s++) {
        SCOPED_TRACE(s->desc);
        size_t from = w.got.size();  // the host purges its input at every step
        nsec deadline = w.t + (nsec)s->tm_out * kSec;
        if (s->type == STEP_WAIT) {
            w.run_for((nsec)(s->tm_out ? s->tm_out : 1) * kSec);
            continue;
        }
        std::string out;
        if (s->type == STEP_COMMAND) {
            out = s->cmd;
        } else {
            // The largest boot image that fits its 3 s; a large firmware.
            bool boot = strncmp(s->cmd, "BOOT", 4) == 0;
            std::string why;
            ASSERT_TRUE(image_for_name(s->cmd, boot ? 28000 : 300000, m + 1, &out, &why)) << why;
            last_file = testing::TempDir() + "/script_" + std::to_string(m) + "_" + s->cmd;
            std::ofstream(last_file, std::ios::binary) << out;
        }
        ASSERT_TRUE(w.send(out));
        bool matched = false;
        while (!matched && w.t < deadline) {
            w.run_to(std::min(std::max(w.ep->next_event(), w.t + kMs), deadline));
            for (int i = 0; i < s->rc_cnt && !matched; i++) {
                if (host_matches(w.got.substr(from), s->Rc[i].RcBuf)) {
                    EXPECT_EQ(s->Rc[i].RetValue, 1) << "matched \"" << s->Rc[i].RcBuf << "\" in " << w.got.substr(from);
                    matched = true;
                }
            }
        }
        ASSERT_TRUE(matched) << "no reply within " << s->tm_out << " s: " << w.got.substr(from);
    }
    std::string why;
    EXPECT_TRUE(w.modem->flash_holds_image(last_file, &why)) << why;
}

INSTANTIATE_TEST_SUITE_P(Models, ScriptTest, testing::Range(0, MODEL_COUNT),
                         [](const testing::TestParamInfo<int> &i) { return std::string(model_info(i.param).token); });

// The simulator keeps a model table of its own, so that it judges the
// sender by itself; this is where its models are held to the catalogue's.
TEST(SimulatorModels, AreTheCataloguesByIndexTokenFamilyAndIdentification)
{
    for (int m = 0; m < MODEL_COUNT; m++) {
        const ModelInfo &sim = model_info(m);
        SCOPED_TRACE(CatalogueToken(m));
        EXPECT_EQ(sim.index, m);
        EXPECT_STREQ(sim.token, CatalogueToken(m));
        EXPECT_EQ(find_model(CatalogueToken(m)), &sim);
        EXPECT_EQ(sim.family == Family::T0, CatalogueFamily(m) == CATALOGUE_T0);
        // The simulator's identification text is one of the rows that
        // identify the model, under the same query; a model without a row
        // carries none.
        bool row = false, same = false;
        for (const sDLInfo *d = dl; d->n >= 0; d++) {
            if (d->model != m)
                continue;
            row = true;
            same = same || (d->n == sim.id_query && std::strcmp(d->id, sim.id) == 0);
        }
        EXPECT_EQ(row, same) << "the simulator's id \"" << sim.id << "\" is none of the catalogue's rows";
        EXPECT_EQ(row, *sim.id != 0);
    }
}

}  // namespace
}  // namespace flashdl
