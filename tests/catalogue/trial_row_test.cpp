// Built with another row for QLM (tests/catalogue/CMakeLists.txt): the
// token, the name, the button and the files are the new row's wherever the
// system and the query read them, and no other model changed.
#include <gtest/gtest.h>

#include <string>

#include "DL.h"
#include "catalogue/query.h"

namespace {

TEST(CatalogueTrialRow, OneRowChangesTheModelEverywhere)
{
    BindDLCmdPtr();
    const int m = CatalogueModel("trial");
    ASSERT_EQ(m, 5);
    EXPECT_EQ(CatalogueModel("QLM"), -1);
    EXPECT_STREQ(CatalogueToken(m), "TRIAL");
    EXPECT_STREQ(CatalogueName(m), "1M Trial Modem");
    EXPECT_STREQ(Model[m], "1M Trial Modem");
    EXPECT_STREQ(CatalogueButtonLabel(m), "1M Trial Card");
    EXPECT_STREQ(button[CatalogueButton(m) - ID_COM1].text, "1M Trial Card");
    ASSERT_EQ(CatalogueImageCount(m), 2);
    EXPECT_STREQ(CatalogueImageFile(m, 0), "BOOTTRY.S37");
    EXPECT_STREQ(CatalogueImageFile(m, 1), "TRIALFW.S37");
    int shown = 0;
    for (const sAT_CMD *s = DL[m].ptr; s->type != STEP_END; s++)
        shown += s->type == STEP_FILE && std::string(s->desc) == std::string("Download ") + s->cmd + "...";
    EXPECT_EQ(shown, 2) << "each image step says the row's file";
    // The others are as they were.
    EXPECT_STREQ(CatalogueToken(4), "QLM2");
    EXPECT_STREQ(CatalogueImageFile(4, 1), "QLM2.S37");
    EXPECT_STREQ(button[CatalogueButton(4) - ID_COM1].text, "2M Quilmo Modem");
}

}  // namespace
