// The engine's options as the host shows them (DescribeEngineOptions, slot 15). The parsers
// accept a few more than these definitions list (SHOWFLAGS, ADD_HTTP_HEADER, MASKFPE,
// TESTDATE, TESTTIME); only the LIBNAME table is exported, both are counted.
#include <iterator>

#include "frame/module.h"
#include "pieng/engine.h"
#include "support/options.h"

namespace {

constexpr MessageId m(uint32_t number) { return messageId(engineCatalog, number); }

constexpr uint32_t plain = 1;
constexpr uint32_t secret = 0x21;
constexpr char description[] = "Vantrel to the PI System";
constexpr char timeZones[] = "LOCAL,GMT,UTC";

constexpr OptSpec libnameSpecs[] = {
    {"SERVER,DATASOURCE,DATASRC", plain, optTypeText, nullptr, nullptr, m(501), m(502), m(503)},
    {"COLLECTIVE_MEMBER", plain, optTypeText, nullptr, nullptr, m(501), m(502), m(503)},
    {"DOMAIN", plain, optTypeText, nullptr, nullptr, m(504), m(505), m(506)},
    {"USERNAME,USER,UID", plain, optTypeText, nullptr, nullptr, m(507), m(508), m(509)},
    {"PASSWORD,PASS,PWD", secret, optTypeText, nullptr, nullptr, m(510), m(511), m(512)},
    {"HOST", plain, optTypeText, nullptr, nullptr, m(513), m(514), m(515)},
    {"PORT", plain, optTypeInteger, nullptr, "443", m(516), m(517), m(518)},
    {"DBPROMPT", plain, optTypeYesNo, nullptr, "No", m(519), m(520), m(521)},
    {"DEFER", plain, optTypeYesNo, nullptr, "No", m(522), m(523), m(524)},
    {"HIDEFLAGS", plain, optTypeYesNo, nullptr, "No", m(525), m(526), m(527)},
    {"DBMAX_TEXT", plain, optTypeInteger, nullptr, "32", m(528), m(529), m(530)},
    {"PROC_DATASETS_TAGFILTER", plain, optTypeText, nullptr, "*", m(531), m(532), m(533)},
    {"TIMEZONE,TZ", plain, optTypeText, timeZones, "Local", m(534), m(535), m(536)},
};

constexpr OptSpec datasetSpecs[] = {
    {"TAGFILTER", plain, optTypeText, nullptr, "*", m(537), m(538), m(539)},
    {"TAGLIST", plain, optTypeText, nullptr, nullptr, m(540), m(541), m(542)},
    {"TAGLIST_JOIN,TAGLISTJOIN", plain, optTypeYesNo, nullptr, "No", m(543), m(544), m(545)},
    {"DESCRIPTOR,DESCRIPTION,DESC", plain, optTypeText, nullptr, nullptr, m(546), m(547), m(548)},
    {"START,START_TIME", plain, optTypeText, nullptr, nullptr, m(549), m(550), m(551)},
    {"END,END_TIME", plain, optTypeText, nullptr, nullptr, m(552), m(553), m(554)},
    {"INTERVAL,INT", plain, optTypeText, nullptr, nullptr, m(555), m(556), m(557)},
    {"COUNT", plain, optTypeInteger, nullptr, nullptr, m(558), m(559), m(560)},
    {"SELECT", plain, optTypeText, "ALL,GOOD,OK,BAD,ERROR,SNAPSHOT,SNAP", "All", m(561), m(562), m(563)},
    {"MIN,MINVAL", plain, optTypeNumber, nullptr, nullptr, m(564), m(565), m(566)},
    {"MAX,MAXVAL", plain, optTypeNumber, nullptr, nullptr, m(567), m(568), m(569)},
    {"FILTER", plain, optTypeText, nullptr, nullptr, m(570), m(571), m(572)},
    {"HIDEFLAGS", plain, optTypeYesNo, nullptr, "No", m(525), m(526), m(527)},
    {"DBMAX_TEXT", plain, optTypeInteger, nullptr, "32", m(528), m(529), m(530)},
    {"TIMEZONE,TZ", plain, optTypeText, timeZones, "Local", m(534), m(535), m(536)},
    {"MIXED", plain, optTypeYesNo, nullptr, "No", m(573), m(574), m(575)},
    {"DELAY", plain, optTypeInteger, nullptr, "0", m(576), m(577), m(578)},
    {"SHOWINDEX", plain, optTypeYesNo, nullptr, "No", m(579), m(580), m(581)},
    {"CALCULATION_BASIS,CALCULATIONBASIS,CALCBASIS", plain, optTypeText,
     "TimeWeighted,TW,EventWeighted,EW,TimeWeightedContinuous,TWC,TW_C,TimeWeightedDiscrete,TWD,TW_D,"
     "EventWeightedExcludeMostRecentEvent,EWEMRE,EW_EMRE,EventWeightedExcludeEarliestEvent,EWEEE,EW_EEE,"
     "EventWeightedIncludeBothEnds,EWIBE,EW_IBE",
     "TimeWeighted", m(582), m(583), m(584)},
    {"TIME_TYPE,TIMETYPE", plain, optTypeText, "Auto,EarliestTime,ET,MostRecentTime,MRT", "Auto", m(585), m(586), m(587)},
    // MEDIAN takes a yes/no keyword or a count: one definition for each.
    {"MEDIAN", plain, optTypeYesNo, nullptr, "No", m(588), m(589), m(590)},
    {"MEDIAN", plain, optTypeInteger, nullptr, "0", m(591), m(592), m(593)},
};

}  // namespace

uint32_t DescribeEngineOptions(void*, void*, int32_t kind, void* out) {
  return describeOptions(kind, out, description, libnameSpecs, std::size(libnameSpecs), datasetSpecs,
                         std::size(datasetSpecs));
}
