#include "gatherers/eisa/EisaVendorTable.h"

// Numbering: the codes, in the alphabetical order below, take the message numbers 32000,
// 32001, ... one after another. MIC is the exception: it shares MCI's number (32140) and
// takes none of its own, so the codes after it go on without a gap and the 262 codes use
// the 261 numbers 32000 to 32260.
const EisaVendorRow kEisaVendorTable[] = {
    {"ACC", 32000}, {"ACK", 32001}, {"ACN", 32002}, {"ACR", 32003}, {"ACS", 32004}, {"ADI", 32005},
    {"ADP", 32006}, {"ADT", 32007}, {"ADV", 32008}, {"ADX", 32009}, {"AEM", 32010}, {"AGI", 32011},
    {"AIC", 32012}, {"AIR", 32013}, {"AKB", 32014}, {"ALA", 32015}, {"ALR", 32016}, {"AMC", 32017},
    {"AMD", 32018}, {"AMI", 32019}, {"AMP", 32020}, {"ANC", 32021}, {"ANI", 32022}, {"APD", 32023},
    {"APS", 32024}, {"ASE", 32025}, {"ASI", 32026}, {"AST", 32027}, {"ATI", 32028}, {"ATT", 32029},
    {"ATX", 32030}, {"BAN", 32031}, {"BCC", 32032}, {"BEO", 32033}, {"BGT", 32034}, {"BTC", 32035},
    {"BTE", 32036}, {"BUS", 32037}, {"CCI", 32038}, {"CDP", 32039}, {"CFG", 32040}, {"CHA", 32041},
    {"CIP", 32042}, {"CLO", 32043}, {"CNI", 32044}, {"CNT", 32045}, {"COM", 32046}, {"CPC", 32047},
    {"CPD", 32048}, {"CPG", 32049}, {"CPQ", 32050}, {"CPX", 32051}, {"CSI", 32052}, {"CSS", 32053},
    {"CTN", 32054}, {"CUB", 32055}, {"DBI", 32056}, {"DBL", 32057}, {"DCC", 32058}, {"DCM", 32059},
    {"DEC", 32060}, {"DEI", 32061}, {"DEL", 32062}, {"DFI", 32063}, {"DGC", 32064}, {"DGS", 32065},
    {"DIA", 32066}, {"DIO", 32067}, {"DIS", 32068}, {"DIT", 32069}, {"DLK", 32070}, {"DOM", 32071},
    {"DPI", 32072}, {"DPT", 32073}, {"DSM", 32074}, {"DTC", 32075}, {"DTI", 32076}, {"DTK", 32077},
    {"DTX", 32078}, {"ECS", 32079}, {"EGO", 32080}, {"EKC", 32081}, {"ELI", 32082}, {"ELS", 32083},
    {"ELX", 32084}, {"EQX", 32085}, {"ERG", 32086}, {"ERP", 32087}, {"ESI", 32088}, {"EVX", 32089},
    {"EXP", 32090}, {"FCB", 32091}, {"FCT", 32092}, {"FDC", 32093}, {"FRC", 32094}, {"FRI", 32095},
    {"FTN", 32096}, {"FUJ", 32097}, {"GAG", 32098}, {"GCI", 32099}, {"GEN", 32100}, {"GMX", 32101},
    {"GRA", 32102}, {"HCL", 32103}, {"HCP", 32104}, {"HCW", 32105}, {"HTC", 32106}, {"HWD", 32107},
    {"HWP", 32108}, {"HYP", 32109}, {"IBC", 32110}, {"ICC", 32111}, {"ICN", 32112}, {"IFT", 32113},
    {"IGM", 32114}, {"III", 32115}, {"IMA", 32116}, {"IMC", 32117}, {"INF", 32118}, {"INP", 32119},
    {"INS", 32120}, {"INT", 32121}, {"ISA", 32122}, {"ISI", 32123}, {"ISL", 32124}, {"ITA", 32125},
    {"ITN", 32126}, {"KDK", 32127}, {"KES", 32128}, {"KPC", 32129}, {"KSC", 32130}, {"KTG", 32131},
    {"KYC", 32132}, {"LAG", 32133}, {"LCS", 32134}, {"LTI", 32135}, {"MAX", 32136}, {"MAY", 32137},
    {"MBC", 32138}, {"MCD", 32139}, {"MCI", 32140}, {"MCR", 32141}, {"MCS", 32142}, {"MCT", 32143},
    {"MDG", 32144}, {"MDS", 32145}, {"MDT", 32146}, {"MEL", 32147}, {"MET", 32148}, {"MFG", 32149},
    {"MGC", 32150}, {"MGT", 32151}, {"MIC", 32140}, {"MLX", 32152}, {"MOR", 32153}, {"MSI", 32154},
    {"MSV", 32155}, {"MTC", 32156}, {"MTI", 32157}, {"MTQ", 32158}, {"MTX", 32159}, {"MWY", 32160},
    {"MYA", 32161}, {"MYL", 32162}, {"MYX", 32163}, {"NCA", 32164}, {"NCS", 32165}, {"NDC", 32166},
    {"NDS", 32167}, {"NEC", 32168}, {"NIC", 32169}, {"NIT", 32170}, {"NPI", 32171}, {"NSC", 32172},
    {"NSS", 32173}, {"NTI", 32174}, {"NVL", 32175}, {"NXG", 32176}, {"OAS", 32177}, {"OCN", 32178},
    {"OKI", 32179}, {"OLC", 32180}, {"OLI", 32181}, {"OPT", 32182}, {"OTI", 32183}, {"PBI", 32184},
    {"PCI", 32185}, {"PCP", 32186}, {"PDR", 32187}, {"PHI", 32188}, {"PRO", 32189}, {"PSI", 32190},
    {"PTS", 32191}, {"QDM", 32192}, {"QTM", 32193}, {"QXR", 32194}, {"RAC", 32195}, {"RCE", 32196},
    {"RCI", 32197}, {"RII", 32198}, {"RMP", 32199}, {"RTI", 32200}, {"SCC", 32201}, {"SCD", 32202},
    {"SDI", 32203}, {"SEA", 32204}, {"SEC", 32205}, {"SGT", 32206}, {"SIE", 32207}, {"SIT", 32208},
    {"SIX", 32209}, {"SKD", 32210}, {"SLX", 32211}, {"SMC", 32212}, {"SNY", 32213}, {"SPE", 32214},
    {"SSS", 32215}, {"STB", 32216}, {"STC", 32217}, {"STR", 32218}, {"SUR", 32219}, {"TAI", 32220},
    {"TCC", 32221}, {"TCI", 32222}, {"TCL", 32223}, {"TCM", 32224}, {"TCO", 32225}, {"TCS", 32226},
    {"TDS", 32227}, {"TDT", 32228}, {"TDY", 32229}, {"TEC", 32230}, {"TGI", 32231}, {"TGS", 32232},
    {"TOS", 32233}, {"TRI", 32234}, {"TRM", 32235}, {"TRS", 32236}, {"TRU", 32237}, {"TSC", 32238},
    {"TSI", 32239}, {"TTC", 32240}, {"TVI", 32241}, {"TWA", 32242}, {"TWE", 32243}, {"TXN", 32244},
    {"UBI", 32245}, {"UFO", 32246}, {"UNA", 32247}, {"UNI", 32248}, {"UNO", 32249}, {"UNS", 32250},
    {"UNT", 32251}, {"USC", 32252}, {"VIK", 32253}, {"VMI", 32254}, {"WDC", 32255}, {"WIL", 32256},
    {"WYS", 32257}, {"YHQ", 32258}, {"ZDS", 32259}, {"ZYT", 32260},
};
static_assert(sizeof kEisaVendorTable / sizeof kEisaVendorTable[0] == kEisaVendorRowCount);

namespace {
// Compares like strcmp(code, row) == 0 for the row's at most three letters, stopping at the
// first difference so that nothing past the caller's NUL is read.
bool sameCode(const char* code, const char* row) {
    for (std::size_t i = 0; i < sizeof EisaVendorRow::code; ++i) {
        if (code[i] != row[i]) return false;
        if (code[i] == '\0') return true;
    }
    return false;  // unreachable: every row code ends with its NUL
}
}  // namespace

std::uint16_t eisaManufacturerMessage(const char* code) {
    if (!code) return 0;
    for (std::size_t i = 0; i < kEisaVendorRowCount; ++i)
        if (sameCode(code, kEisaVendorTable[i].code)) return kEisaVendorTable[i].messageId;
    return 0;
}
