// The sample unit: households of a sub-district health unit with three years of
// service history, built from one seeded random stream (splitmix64) and integer
// arithmetic only, so that a seed gives the same rows on every machine.
#include "sample/SampleUnit.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>

#include "gateway/RowHelpers.h"
#include "sample/SampleWords.h"

namespace jz {

namespace {

// ---- deterministic helpers ------------------------------------------------------------------

class TRandom {
 public:
  // The seed is the whole state, so equal seeds give equal streams; every repeatable row in this
  // file depends on that.
  explicit TRandom(uint64_t seed) : State(seed) {}
  // Each call advances the state by a fixed odd step and mixes the result through shifts and
  // multiplications into one 64-bit output.
  uint64_t Next() {
    uint64_t z = (State += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // A value in [0, n) from the remainder of Next(); for n of one or less it returns 0 without
  // drawing, so such calls do not advance the stream.
  int Below(int n) { return n <= 1 ? 0 : static_cast<int>(Next() % static_cast<uint64_t>(n)); }
  // Inclusive range: Range(2, 5) draws Below(4) and adds 2, giving 2 to 5; when hi <= lo it
  // returns lo without drawing.
  int Range(int lo, int hi) { return hi <= lo ? lo : lo + Below(hi - lo + 1); }
  // True for p draws in a hundred: Percent(0) is never true, Percent(100) always.
  bool Percent(int p) { return Below(100) < p; }
  // The same in thousandths: PerMille(15) is true for the draws 0 to 14 of 1000.
  bool PerMille(int p) { return Below(1000) < p; }
  template <class T>
  const T& Pick(const std::vector<T>& v) {
    return v[static_cast<size_t>(Below(static_cast<int>(v.size())))];
  }

 private:
  uint64_t State;
};

// Days since 1970-01-01 (proleptic Gregorian calendar).
int DaysFromCivil(int y, int m, int d) {
  // Counts years from March, so a leap day falls at the end of its year; January and February
  // belong to the previous year.
  y -= m <= 2;
  // Number of the 400-year era, rounded down for negative years.
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  // Day of the year counted from March 1 (March 1 is 0); (153 * month + 2) / 5 sums the month
  // lengths from March.
  const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era has 146097 days; subtracting 719468 puts 1970-01-01 at 0: for (1970, 1, 1) the year
  // becomes 1969, era 4, year of era 369, day of year 306, day of era 135080, and 4 * 146097 +
  // 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

// Inverse of DaysFromCivil: day 0 gives 1970-01-01, and DaysFromCivil of its result returns z.
void CivilFromDays(int z, int& y, int& m, int& d) {
  z += 719468;
  const int era = (z >= 0 ? z : z - 146096) / 146097;
  const int doe = z - era * 146097;
  // Year within the era, correcting for the leap days of the 4-, 100- and 400-year rules.
  const int yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Month index counted from March (0 to 11); the next lines turn it into a calendar month, 1 to
  // 12, and move January and February into the following year.
  const int mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp + (mp < 10 ? 3 : -9);
  y = yoe + era * 400 + (m <= 2);
}

// The last two decimal digits with a leading zero: 7 gives "07" and 123 gives "23"; callers pass
// values that are not negative.
std::string Two(int v) {
  return std::string(1, static_cast<char>('0' + v / 10 % 10)) + static_cast<char>('0' + v % 10);
}

// yyyy-mm-dd with month and day padded to two digits; the year is written unpadded.
std::string DateText(int day) {
  int y, m, d;
  CivilFromDays(day, y, m, d);
  return std::to_string(y) + "-" + Two(m) + "-" + Two(d);
}

// Seconds since midnight as hh:mm:ss: 30600 gives "08:30:00"; each part keeps only its last two
// digits.
std::string TimeText(int seconds) {
  return Two(seconds / 3600) + ":" + Two(seconds / 60 % 60) + ":" + Two(seconds % 60);
}

// Needs exactly ten characters read as yyyy-mm-dd with a month from 1 to 12 and a day from 1 to
// 31; anything else throws, and so does the constructor that calls it.
int ParseDay(const std::string& text) {
  int y = 0, m = 0, d = 0;
  if (text.size() != 10 || std::sscanf(text.c_str(), "%4d-%2d-%2d", &y, &m, &d) != 3 || m < 1 || m > 12 ||
      d < 1 || d > 31)
    throw EDatabaseError("'" + text + "' is not a date (yyyy-mm-dd)");
  return DaysFromCivil(y, m, d);
}

// Calendar year of a day number, used to step through the years of the window.
int YearOf(int day) {
  int y, m, d;
  CivilFromDays(day, y, m, d);
  return y;
}

TValue Text(const std::string& s) { return TValue(s); }
TValue Int(int64_t v) { return TValue(v); }
TValue Null() { return TValue::Null(); }
// A negative day number stands for "no date" and becomes NULL, as with Death = -1.
TValue Date(int day) { return day < 0 ? Null() : TValue(DateText(day)); }
TValue Stamp(int day, int seconds) {
  // "yyyy-mm-dd hh:mm:ss", or NULL for a negative day.
  return day < 0 ? Null() : TValue(DateText(day) + " " + TimeText(seconds));
}
// An empty text is written as NULL instead of an empty string.
TValue TextOrNull(const std::string& s) { return s.empty() ? Null() : TValue(s); }
// A decimal with one or two places, from an integer number of tenths or hundredths.
TValue Tenths(int v) { return TValue(std::to_string(v / 10) + "." + std::to_string(v % 10)); }
// Cents as a decimal with two places: 1250 gives "12.50" and 5 gives "0.05".
TValue Money(int cents) { return TValue(std::to_string(cents / 100) + "." + Two(cents % 100)); }

// Pads with leading zeros to width; a longer number is kept whole: Digits(42, 5) is "00042" and
// Digits(123456, 5) is "123456".
std::string Digits(int64_t v, int width) {
  std::string s = std::to_string(v);
  return s.size() >= static_cast<size_t>(width) ? s
                                                : std::string(static_cast<size_t>(width) - s.size(), '0') + s;
}

// Weights the first twelve digits 13 down to 2 and takes (11 - sum mod 11) mod 10: for
// "177010000025" the sum is 199, 199 mod 11 = 1, and (11 - 1) mod 10 gives the digit '0'.
char CheckDigit(const std::string& twelve) {
  int sum = 0;
  for (int i = 0; i < 12; ++i) sum += (twelve[static_cast<size_t>(i)] - '0') * (13 - i);
  return static_cast<char>('0' + (11 - sum % 11) % 10);
}

// ---- the population --------------------------------------------------------------------------

struct TUnit {
  std::string Code;
  // Target size of the unit's population; BuildPopulation builds households until it is reached,
  // then trims.
  int Persons = 0;
  std::string Tambon;  // province, district, sub-district: the first six characters of villcode
  // Indexes into the generator's Villages; for the main unit the first entry is village "0" and
  // the second is village number 1.
  std::vector<int> Villages;
  // Officer logins; every visit picks its recording user from the patient's unit's list.
  std::vector<std::string> Users;
};

struct TVillage {
  // Index into Units, 0 for the main unit and 1 for the second.
  int Unit = 0;
  // Villcode is the unit's six-character tambon code followed by the two-digit village number.
  std::string Villcode, Name;
  int Villno = 0;
  // Running count of houses in the village; MakeHousehold also uses it as the next house number.
  int Houses = 0;
  // Indexes into Houses, in the order the houses were made; village heads are chosen from the
  // owners in this order.
  std::vector<int> HouseList;
};

struct THouse {
  // Hcode runs from 1 across both units; Owner is a Persons index, or -1 when the owner was
  // trimmed away.
  int Unit = 0, Village = 0, Hcode = 0, Owner = -1;
  std::string Hno;
};

// Role within the house: the head's family (family 1) or a grown child's second family (family 2).
enum ERole { kHead, kSpouse, kChild, kElder, kYoungParent, kYoungSpouse, kBaby };

struct TPerson {
  // Pid is set by FinishPerson to the person's index plus one, so Pid and index stay
  // interchangeable.
  int Unit = 0, House = 0, FamilyNo = 1, Pid = 0;
  bool Male = true;
  // Day numbers since 1970; a Death of -1 means alive through Today.
  int Birth = 0, Death = -1;
  ERole Role = kHead;
  // Persons indexes, -1 when unknown or not present.
  int Father = -1, Mother = -1, Mate = -1;
  std::string IdCard, Prename, FName, LName, Nation = "099", Occupa, Right;
  // Marital status code; FinishPerson gives '2' to every person with a mate.
  char Mary = '1';
  bool Monk = false, Pupil = false, Disabled = false;
  // Village index of the pupil's school, set only when WriteRegisters registers the person as a
  // pupil.
  int SchoolVillage = -1;
  std::vector<std::string> Chronic;
  // Day number from which chronic follow-up runs; set for every person of 35 or more, with or
  // without a chronic code.
  int ChronicSince = 0;
};

// The enumerator order also breaks ties in the sort of visits.
enum EVisitKind : uint8_t {
  kGeneral,
  kChronic,
  kEpi,
  kSchoolVaccine,
  kAnc,
  kMotherCare,
  kBabyCare,
  kFamilyPlanning
};

struct TVisit {
  // Day is a day number, Time is seconds since midnight and Person is an index into Persons.
  int Day = 0, Time = 0, Person = 0;
  EVisitKind Kind = kGeneral;
  int A = 0, B = 0;  // kind-specific: schedule step, pregnancy and visit number, method
  // Position in the sorted list of visits, from 1; it is the visit number in every visit table.
  int VisitNo = 0;
};

struct TPregnancy {
  // Deliver is -1 for a pregnancy still going on; Child is the first child born, -1 when none.
  int Mother = 0, PregNo = 1, Lmp = 0, Deliver = -1, Child = -1;
  std::vector<int> Twins;  // further children of the same birth
};

struct TDrug {
  std::string Code, Name, Type, Unit, Code24;
  // Prices in satang, a hundredth of the currency unit; Money() writes them with two decimals.
  int Cost = 0, Sell = 0;  // satang
};

struct TEpiStep {
  // Age in days on the day the codes are due; 0 is the day of birth.
  int AgeDays;
  std::vector<std::string> Codes;
};

// The step index is stored in TVisit::A, and WriteVisits reads the step after it for the next
// appointment, so entries must stay in age order.
const std::vector<TEpiStep>& EpiSchedule() {
  static const std::vector<TEpiStep> s = {{0, {"BCG", "HBV1"}},
                                          {30, {"HBV2"}},
                                          {60, {"DTP1", "OPV1"}},
                                          {120, {"DTP2", "OPV2"}},
                                          {180, {"HBV3", "DTP3", "OPV3"}},
                                          {270, {"MMR"}},
                                          {365, {"JE1"}},
                                          {395, {"JE2"}},
                                          {540, {"DTP4", "OPV4"}},
                                          {900, {"JE3"}},
                                          {1460, {"DTP5", "OPV5"}}};
  return s;
}

struct TMedicine {
  // Name doubles as the catalogue name of the first make of each item.
  const char* Name;
  int Unit;  // index into the drug units
  int Cost;  // satang
};

// The position of each entry is what the drug lists below refer to, and WriteCatalogues gives the
// first 46 catalogue items (D00001 on) this same order.
const std::vector<TMedicine>& Medicines() {
  static const std::vector<TMedicine> m = {{"PARACETAMOL 500 MG TAB", 0, 35},
                                           {"PARACETAMOL SYRUP 120 MG/5 ML", 2, 1200},
                                           {"CHLORPHENIRAMINE 4 MG TAB", 0, 10},
                                           {"AMOXICILLIN 500 MG CAP", 1, 95},
                                           {"AMOXICILLIN SYRUP 125 MG/5 ML", 2, 2500},
                                           {"DICLOXACILLIN 250 MG CAP", 1, 80},
                                           {"IBUPROFEN 400 MG TAB", 0, 40},
                                           {"ANTACID SUSPENSION", 2, 1500},
                                           {"OMEPRAZOLE 20 MG CAP", 1, 60},
                                           {"ORS POWDER", 4, 250},
                                           {"DOMPERIDONE 10 MG TAB", 0, 30},
                                           {"BROMHEXINE 8 MG TAB", 0, 15},
                                           {"DEXTROMETHORPHAN 15 MG TAB", 0, 20},
                                           {"BROWN MIXTURE", 2, 1400},
                                           {"METFORMIN 500 MG TAB", 0, 45},
                                           {"GLIPIZIDE 5 MG TAB", 0, 50},
                                           {"AMLODIPINE 5 MG TAB", 0, 30},
                                           {"ENALAPRIL 5 MG TAB", 0, 25},
                                           {"HYDROCHLOROTHIAZIDE 25 MG TAB", 0, 15},
                                           {"SIMVASTATIN 20 MG TAB", 0, 60},
                                           {"ASPIRIN 81 MG TAB", 0, 20},
                                           {"LOSARTAN 50 MG TAB", 0, 90},
                                           {"FERROUS FUMARATE 200 MG TAB", 0, 15},
                                           {"FOLIC ACID 5 MG TAB", 0, 10},
                                           {"TRIFERDINE 150 TAB", 0, 120},
                                           {"CALCIUM CARBONATE 1000 MG TAB", 0, 70},
                                           {"VITAMIN B COMPLEX TAB", 0, 10},
                                           {"MULTIVITAMIN SYRUP", 2, 2000},
                                           {"SALBUTAMOL 2 MG TAB", 0, 15},
                                           {"SALBUTAMOL INHALER", 3, 9000},
                                           {"TRIAMCINOLONE CREAM 0.1%", 3, 1800},
                                           {"CALAMINE LOTION", 2, 1600},
                                           {"CLOTRIMAZOLE CREAM 1%", 3, 1500},
                                           {"NORGESTREL PILL", 6, 800},
                                           {"DMPA INJECTION 150 MG", 2, 2500},
                                           {"DICLOFENAC GEL", 3, 2500},
                                           {"ORPHENADRINE 35 MG + PARA TAB", 0, 45},
                                           {"CETIRIZINE 10 MG TAB", 0, 25},
                                           {"LORATADINE 10 MG TAB", 0, 30},
                                           {"NORFLOXACIN 400 MG TAB", 0, 60},
                                           {"METRONIDAZOLE 400 MG TAB", 0, 35},
                                           {"ALBENDAZOLE 200 MG TAB", 0, 200},
                                           {"POVIDONE IODINE SOLUTION", 2, 2800},
                                           {"ZINC OXIDE PASTE", 3, 1900},
                                           {"FA CHOLINE TAB (HERBAL)", 0, 60},
                                           {"FAH TALAI JONE CAP (HERBAL)", 1, 90}};
  return m;
}

// Common items per kind of visit (indexes into Medicines()).
const std::vector<int> kColdDrugs = {0, 1, 2, 3, 4, 11, 12, 13, 37, 38};
// Each list holds indexes into Medicines(); PutDrugs maps them through CommonDrugIndex to the
// catalogue item of the first make.
const std::vector<int> kPainDrugs = {0, 6, 35, 36, 8, 7, 10, 9, 40, 41};
const std::vector<int> kSkinDrugs = {30, 31, 32, 42, 43, 5};
// Used on chronic visits for E codes other than E78.
const std::vector<int> kDmDrugs = {14, 15, 19, 20};
// Used on chronic visits for I10.
const std::vector<int> kHtDrugs = {16, 17, 18, 21, 20};
// Used on antenatal and mother-care visits.
const std::vector<int> kAncDrugs = {22, 23, 24, 25};
// Used on every general visit of a child under six and on some immunisation visits.
const std::vector<int> kChildDrugs = {1, 4, 27, 9, 41};
// Pool 4 of the general diagnoses, and the pool of chronic codes other than the diabetes and I10
// codes.
const std::vector<int> kElderDrugs = {26, 25, 44, 45, 28, 29};

struct TDiagnosis {
  const char* Code;
  // Index into the kPools table of WriteVisits, whose order matches these numbers.
  int Drugs;  // 0 cold, 1 pain, 2 skin, 3 child, 4 elder
};

// Diagnoses of general visits, each with the drug pool its visit draws from.
const std::vector<TDiagnosis>& GeneralDiagnoses() {
  static const std::vector<TDiagnosis> d = {
      {"J00", 0},   {"J02.9", 0}, {"J06.9", 0}, {"J20.9", 0}, {"R50.9", 0}, {"A09", 1},
      {"K30", 1},   {"K29.7", 1}, {"M54.5", 1}, {"M79.1", 1}, {"R51", 1},   {"M17.9", 4},
      {"L30.9", 2}, {"L02.4", 2}, {"B35.4", 2}, {"T14.0", 2}, {"H10.9", 2}, {"K02.9", 1},
      {"Z00.0", 4}, {"G47.0", 4}, {"R42", 4},   {"B82.9", 3}, {"E44.1", 3}, {"N39.0", 1}};
  return d;
}

// ---- the generator ---------------------------------------------------------------------------

class TGenerator {
 public:
  // W refers to the object SampleWords() returns and is held for the whole run; a bad Today throws
  // here, before anything is checked or written.
  TGenerator(TConnection* source, TConnection* target, const TSampleOptions& o, TSampleRowSink sink = {})
      : Source(source), Target(target), Opt(o), Sink(std::move(sink)), R(o.Seed), W(SampleWords()) {
    Today = ParseDay(o.Today);
    // The window is three 365-day years, so it begins a day or so after the same date three years
    // earlier.
    WindowStart = Today - 3 * 365;
  }

  // Validates, computes the second unit's code, checks every destination table is empty, builds
  // the population and visits in memory and only then writes; a non-empty table therefore stops
  // the run before any row is written.
  TSampleResult Run() {
    if (Opt.Persons < 1) throw EDatabaseError("the unit needs at least one person");
    if (Opt.Persons > kMaxSamplePersons)
      throw EDatabaseError("the sample unit holds at most " + std::to_string(kMaxSamplePersons) + " persons");
    if (Opt.Unit.size() != 5) throw EDatabaseError("a unit code has five characters: '" + Opt.Unit + "'");
    // Needed before any writing, because the target catalogues list the second unit under this
    // code.
    Result.SecondUnit = SecondUnitCode(Opt.Unit);
    if (Source) RequireEmpty(*Source, SampleSourceTables());
    if (Target) RequireEmpty(*Target, SampleTargetTables());
    // The population is built only when the source rows have somewhere to go; the target
    // catalogues draw nothing from R, so they are the same for every seed.
    if (Source || Sink) {
      BuildUnits();
      BuildPopulation();
      BuildVisits();
      // With a source connection the rows go through one transaction; otherwise they go to the
      // sink, with each table opened with no connection.
      if (Source) WriteSource();
      else
        WriteSourceRows();
    }
    if (Target) WriteTarget();
    return Result;
  }

 private:
  // Either connection may be null; a null Source with a Sink set sends the source rows to the
  // sink.
  TConnection* Source;
  TConnection* Target;
  TSampleOptions Opt;
  TSampleRowSink Sink;  // when set, source rows go here instead of the source database
  // The one random stream; every draw happens in a fixed order, so adding, removing or moving any
  // call that draws changes every later row of the same seed.
  TRandom R;
  const TSampleWords& W;
  // Day numbers; the window runs from WindowStart through Today, both included.
  int Today = 0, WindowStart = 0;
  // Filled as the run goes: the second unit code, then the row counts per table.
  TSampleResult Result;

  // Indexes into these vectors serve as the links between records; a person's index plus one is
  // its Pid.
  std::vector<TUnit> Units;
  std::vector<TVillage> Villages;
  std::vector<THouse> Houses;
  std::vector<TPerson> Persons;
  std::vector<TVisit> Visits;
  std::vector<TPregnancy> Pregnancies;
  std::vector<std::vector<int>>
      ChildrenOf;  // person -> the persons whose mother they are, eldest index first
  // The 500-item catalogue, filled by WriteCatalogues: 340 medicines, then 160 supplies and
  // services.
  std::vector<TDrug> Drugs;
  std::vector<int> CommonDrugIndex;  // Medicines() index -> Drugs index
  // One bulk insert per table that goes to a connection, keyed by table name; tables going to the
  // sink are in SinkColumns instead.
  std::map<std::string, std::unique_ptr<TBulkInsert>> Out;
  std::map<std::string, std::vector<std::string>> SinkColumns;  // table -> columns, rows going to the sink
  // Rows handed to the sink per table, reported by FlushAll.
  std::map<std::string, int64_t> SinkRows;
  // The hospital codes written for referrals, deliveries and main-hospital fields, and listed in
  // the target hospcode catalogue.
  const std::string HospitalCode = "10745", CommunityHospitalCode = "11237";

  // ---- checks and writers

  static void RequireEmpty(TConnection& c, const std::vector<std::string>& tables) {
    // Asks each table for at most one row; a single row is enough to stop with an error naming the
    // table and the database.
    for (const auto& t : tables) {
      const TDataPacket p = c.Query("select 1 from " + c.QuoteIdentifier(t) + " limit 1");
      if (!p.Rows.empty())
        throw EDatabaseError("table " + t + " of database " + c.Params.Database +
                             " already holds rows; the sample unit needs empty tables (--create makes them)");
    }
  }

  // A null connection routes the table to the sink, and Put tells the two routes apart by the
  // table's presence in SinkColumns; opening a table again replaces its inserter or resets its
  // count.
  void Open(TConnection* c, const std::string& table, std::vector<std::string> columns) {
    if (!c) {
      SinkColumns[table] = std::move(columns);
      SinkRows[table] = 0;
      return;
    }
    Out[table] = std::make_unique<TBulkInsert>(*c, table, std::move(columns), Opt.RowsPerStatement);
  }

  // Sink rows are checked for their value count here, since no bulk insert checks them; a table
  // never opened makes Out.at throw std::out_of_range.
  void Put(const std::string& table, std::vector<TValue> row) {
    const auto sink = SinkColumns.find(table);
    if (sink == SinkColumns.end()) {
      Out.at(table)->Add(std::move(row));
      return;
    }
    if (row.size() != sink->second.size())
      throw EDatabaseError("sample row for " + table + " has " + std::to_string(row.size()) + " values, " +
                           std::to_string(sink->second.size()) + " columns");
    Sink(table, sink->second, row);
    ++SinkRows[table];
  }

  // Sends the last partial statement of each table and records the row counts; clearing both maps
  // lets the target phase open its own tables on the same members.
  void FlushAll(std::map<std::string, int64_t>& counts) {
    for (auto& [name, ins] : Out) {
      ins->Flush();
      counts[name] = ins->Rows();
    }
    Out.clear();
    for (const auto& [name, rows] : SinkRows) counts[name] = rows;
    SinkRows.clear();
    SinkColumns.clear();
  }

  // Whole years as days * 4 / 1461, the days of four years: 730 days give 2920 / 1461 = 1 and 731
  // days give 2924 / 1461 = 2; a day before birth gives 0 or less.
  int AgeYears(const TPerson& p, int day) const { return (day - p.Birth) * 4 / 1461; }
  // Alive from the day of birth through the day of death, both included.
  bool Alive(const TPerson& p, int day) const { return day >= p.Birth && (p.Death < 0 || day <= p.Death); }

  // ---- units, villages, houses and persons

  void BuildUnits() {
    // The main unit gets the requested number of persons and a fixed tambon code; its first four
    // characters also serve as the registering office in citizen numbers.
    TUnit main;
    main.Code = Opt.Unit;
    main.Persons = Opt.Persons;
    main.Tambon = "770104";
    TUnit second;
    second.Code = Result.SecondUnit;
    // The second unit has at least 16 persons, else a hundredth of the main unit: 1000 persons
    // give 16 and 5000 give 50.
    second.Persons = std::max(16, Opt.Persons / 100);
    second.Tambon = "770201";
    Units = {main, second};
    // One village per 400 persons, kept between 2 and 30: 500 persons give 2 and 5000 give 12.
    const int mainVillages = std::clamp(Opt.Persons / 400, 2, 30);
    // Village names continue from a random starting name through PlaceNames across both units,
    // wrapping at the end of the list.
    int place = R.Below(static_cast<int>(W.PlaceNames.size()));
    for (int u = 0; u < 2; ++u) {
      // The second unit always has two villages, numbered 1 and 2; the main unit has villages 0 to
      // mainVillages.
      const int count = u == 0 ? mainVillages : 2;
      // The main unit also keeps the village "0" of persons living outside its area.
      for (int v = (u == 0 ? 0 : 1); v <= count; ++v) {
        TVillage village;
        village.Unit = u;
        village.Villno = v;
        // For example tambon "770104" and village 3 give "77010403".
        village.Villcode = Units[static_cast<size_t>(u)].Tambon + Two(v);
        if (v == 0) {
          village.Name = W.OutsideArea;
        } else {
          village.Name = W.VillagePrefix + W.PlaceNames[static_cast<size_t>(place++ % W.PlaceNames.size())];
        }
        // Villages of one unit are pushed one after another, so within a unit the village before
        // index v has village number one less; WriteRegisters relies on this for schools.
        Units[static_cast<size_t>(u)].Villages.push_back(static_cast<int>(Villages.size()));
        Villages.push_back(village);
      }
    }
    // The main unit gets an "admin" login followed by six staff logins; the second unit gets two
    // logins, one of them an administrator.
    static const char* kUsers[] = {"somchai.j", "kanjana.s", "wichai.t", "pornthip.k", "malee.b", "anucha.p"};
    Units[0].Users = {"admin"};
    for (const char* u : kUsers) Units[0].Users.push_back(u);
    Units[1].Users = {"admin2", "nurse2"};
  }

  std::string FirstName(bool male) { return male ? R.Pick(W.MaleNames) : R.Pick(W.FemaleNames); }

  // Birth lies within the given year of age: ageYears * 365 days plus one leap day per four years
  // back, then 0 to 364 days further; age 40 gives Today - 14610 - Below(365).
  int AddPerson(int unit, int house, int familyNo, ERole role, bool male, int ageYears,
                const std::string& lastName) {
    TPerson p;
    p.Unit = unit;
    p.House = house;
    p.FamilyNo = familyNo;
    p.Role = role;
    p.Male = male;
    p.Birth = Today - ageYears * 365 - ageYears / 4 - R.Below(365);
    p.FName = FirstName(male);
    p.LName = lastName;
    Persons.push_back(p);
    // Returns the new person's index; callers link persons by these indexes.
    return static_cast<int>(Persons.size()) - 1;
  }

  void BuildPopulation() {
    for (int u = 0; u < 2; ++u) {
      TUnit& unit = Units[static_cast<size_t>(u)];
      // Counts only this unit's persons, since the vector also holds the units built before it.
      const size_t first = Persons.size();
      while (static_cast<int>(Persons.size() - first) < unit.Persons) {
        // About one house in fifty lies in the village outside the area.
        const auto& vs = unit.Villages;
        // Picks one of the unit's villages at random; village "0" is kept only 15 times in 100,
        // otherwise the house goes to vs[1], village number 1.
        int v = vs[static_cast<size_t>(R.Below(static_cast<int>(vs.size())))];
        if (Villages[static_cast<size_t>(v)].Villno == 0 && !R.Percent(15)) v = vs[1];
        MakeHousehold(u, v);
      }
      // The last household may overshoot the unit's size; the surplus persons go.
      while (static_cast<int>(Persons.size() - first) > unit.Persons) Persons.pop_back();
      // Trimming leaves links to indexes past the end; these loops turn them into -1 so no owner,
      // parent or mate points at a removed person.
      for (auto& h : Houses)
        if (h.Owner >= static_cast<int>(Persons.size())) h.Owner = -1;
      for (auto& p : Persons) {
        if (p.Father >= static_cast<int>(Persons.size())) p.Father = -1;
        if (p.Mother >= static_cast<int>(Persons.size())) p.Mother = -1;
        if (p.Mate >= static_cast<int>(Persons.size())) p.Mate = -1;
      }
    }
    // Runs after both units are built, so each Pid is final and these draws come after all
    // household draws.
    for (size_t i = 0; i < Persons.size(); ++i) FinishPerson(static_cast<int>(i));
    // EnsureRegisters reads the deaths, monks, disabilities and chronic codes FinishPerson sets,
    // and MakePregnancies reads the deaths EnsureRegisters may add.
    EnsureRegisters();
    MakePregnancies();
  }

  void MakeHousehold(int unit, int village) {
    THouse h;
    h.Unit = unit;
    h.Village = village;
    // A running number from 1 across both units.
    h.Hcode = static_cast<int>(Houses.size()) + 1;
    TVillage& v = Villages[static_cast<size_t>(village)];
    ++v.Houses;
    // House numbers count up per village; 12 in 100 get a suffix such as "7/2", and 2 in 100 get
    // leading zeros, as in "007".
    h.Hno = std::to_string(v.Houses);
    if (R.Percent(12)) h.Hno += "/" + std::to_string(R.Range(1, 3));
    if (R.Percent(2)) h.Hno = "00" + h.Hno;  // typed with leading zeros
    const int house = static_cast<int>(Houses.size());
    v.HouseList.push_back(house);
    Houses.push_back(h);

    const std::string last = R.Pick(W.LastNames);
    // Head aged 24 to 82, a man 70 times in 100.
    const int headAge = R.Range(24, 82);
    const bool headMale = R.Percent(70);
    const int head = AddPerson(unit, house, 1, kHead, headMale, headAge, last);
    Houses.back().Owner = head;
    // The head is the children's mother or father; a spouse, when there is one, fills the other
    // parent.
    int mother = headMale ? -1 : head, father = headMale ? head : -1;
    // A spouse only when the head is under 75, 80 times in 100, aged from the head's age minus 6
    // to plus 4, kept between 19 and 90.
    if (headAge < 75 && R.Percent(80)) {
      const int spouse =
          AddPerson(unit, house, 1, kSpouse, !headMale, std::clamp(headAge + R.Range(-6, 4), 19, 90), last);
      Persons[static_cast<size_t>(head)].Mate = spouse;
      Persons[static_cast<size_t>(spouse)].Mate = head;
      (headMale ? mother : father) = spouse;
    }
    // The mother's age, or the head's age when a man heads the house alone.
    const int motherAge = mother >= 0 ? AgeYears(Persons[static_cast<size_t>(mother)], Today) : headAge;
    int youngAdult = -1;
    // No children when that age is under 19; otherwise 0 to 4 children, or 0 to 3 when it is 45 or
    // more.
    if (motherAge >= 19) {
      const int children = motherAge < 45 ? R.Range(0, 4) : R.Range(0, 3);
      for (int c = 0; c < children; ++c) {
        // A child is at most the mother's age minus 18, and never over 40: a mother of 30 gives
        // children of 0 to 12, one of 60 gives children of 25 to 40.
        const int maxAge = std::min(motherAge - 18, 40);
        const int age = motherAge < 45 ? R.Range(0, maxAge) : R.Range(std::max(0, maxAge - 15), maxAge);
        const int child = AddPerson(unit, house, 1, kChild, R.Percent(51), age, last);
        Persons[static_cast<size_t>(child)].Mother = mother;
        Persons[static_cast<size_t>(child)].Father = father;
        // The last child aged 20 to 36 becomes the candidate for a second family.
        if (age >= 20 && age <= 36) youngAdult = child;
      }
    }
    // Now and then a person 22 to 30 years older than the head lives in the house, with family
    // number 1.
    if (headAge < 70 && R.Percent(12)) {
      const bool male = R.Percent(40);
      AddPerson(unit, house, 1, kElder, male, headAge + R.Range(22, 30), last);
    }
    // A second family: a grown child with a partner and small children.
    if (youngAdult >= 0 && R.Percent(45)) {
      // The reference is read only before the next AddPerson; AddPerson may reallocate Persons, so
      // the later writes go through the index.
      TPerson& ya = Persons[static_cast<size_t>(youngAdult)];
      ya.FamilyNo = 2;
      ya.Role = kYoungParent;
      const bool yaMale = ya.Male;
      const int yaAge = AgeYears(ya, Today);
      const int partnerAge = std::clamp(yaAge + R.Range(-4, 3), 18, 45);
      // A son's partner takes the household's last name; a daughter's partner brings a new one.
      const std::string partnerLast = yaMale ? last : R.Pick(W.LastNames);
      const int partner = AddPerson(unit, house, 2, kYoungSpouse, !yaMale, partnerAge, partnerLast);
      Persons[static_cast<size_t>(youngAdult)].Mate = partner;
      Persons[static_cast<size_t>(partner)].Mate = youngAdult;
      // The babies, aged 0 to 5, take the father's last name.
      const int babyMother = yaMale ? partner : youngAdult, babyFather = yaMale ? youngAdult : partner;
      const int babies = R.Range(1, 2);
      for (int b = 0; b < babies; ++b) {
        const bool male = R.Percent(51);
        const int baby = AddPerson(unit, house, 2, kBaby, male, R.Range(0, 5),
                                   Persons[static_cast<size_t>(babyFather)].LName);
        Persons[static_cast<size_t>(baby)].Mother = babyMother;
        Persons[static_cast<size_t>(baby)].Father = babyFather;
      }
    }
  }

  void FinishPerson(int index) {
    TPerson& p = Persons[static_cast<size_t>(index)];
    // The Pid equals the index plus one; trimming in BuildPopulation happens before this, so the
    // numbers have no gaps.
    p.Pid = index + 1;
    const int age = AgeYears(p, Today);
    const bool married = p.Mate >= 0;
    // With a mate '2'; under 20 '1'; otherwise '1' 60 times in 100, else '3' 60 times in 100, else
    // '4'; the draws are taken only on the branch reached.
    p.Mary = married ? '2' : age < 20 ? '1' : (R.Percent(60) ? '1' : (R.Percent(60) ? '3' : '4'));
    // Code '3' is held back for persons of 40 or more.
    if (p.Mary == '3' && age < 40) p.Mary = '1';
    if (age < 15) p.Prename = p.Male ? W.Boy : W.Girl;
    else if (p.Male)
      p.Prename = W.Mr;
    else
      p.Prename = p.Mary == '1' ? W.Miss : W.Mrs;
    // A wife recorded as the head's spouse carries her husband's last name.
    if (p.Role == kSpouse && !p.Male && p.Mate >= 0) p.LName = Persons[static_cast<size_t>(p.Mate)].LName;

    // Citizen number: the lead digit, the registering office, the person number, the check digit.
    std::string lead = YearOf(p.Birth) >= 1984 ? "1" : "3";
    // The registering office is the first four characters of the unit's tambon code.
    std::string office = Units[static_cast<size_t>(p.Unit)].Tambon.substr(0, 4);
    // Persons at index 13, 110, 207 and every 97 after get nation "048", lead digit "0" and office
    // "0077".
    if (index % 97 == 13) {  // a migrant worker with a number of the register of aliens
      p.Nation = "048";
      lead = "0";
      office = "0077";
    }
    // One lead digit, four office digits and the Pid in seven digits: a person born in 1990 of the
    // main unit with Pid 25 gets "177010000025" and check digit '0', so "1770100000250".
    const std::string twelve = lead + office + Digits(p.Pid, 7);
    p.IdCard = twelve + CheckDigit(twelve);
    // For indexes 7, 48, 89 and every 41 after, the last digit is moved up by one, so the check
    // digit no longer fits.
    if (index % 41 == 7)
      p.IdCard.back() = static_cast<char>('0' + (p.IdCard.back() - '0' + 1) % 10);  // a typing slip
    // Indexes 11, 64, 117 and every 53 after get no number at all; it is written as NULL.
    if (index % 53 == 11) p.IdCard.clear();                                         // never recorded

    // The occupation follows the age: fixed codes for children and pupils, a choice between two
    // codes up to 21 and from 65, any listed occupation in between.
    if (age < 6) p.Occupa = "000";
    else if (age < 15)
      p.Occupa = "009";
    else if (age < 22)
      p.Occupa = R.Percent(70) ? "019" : "008";
    else if (age >= 65)
      p.Occupa = R.Percent(50) ? "000" : "005";
    else
      p.Occupa = R.Pick(W.Occupations).Code;
    // Code "011" drawn from the list is kept for only 20 in 100 men; other men get "008" and women
    // "010".
    if (p.Occupa == "011" && (!p.Male || !R.Percent(20))) p.Occupa = p.Male ? "008" : "010";
    // Code "011" marks a monk, and a monk's prename replaces the one set above.
    if (p.Occupa == "011") p.Monk = true;
    if (p.Monk) p.Prename = W.Monk;

    // Rights by age first, then by occupation; "89" is drawn 3 times in 100 among the rest.
    if (age < 12) p.Right = "31";
    else if (age >= 60)
      p.Right = "32";
    else if (p.Occupa == "001" || p.Occupa == "014" || p.Occupa == "015" || p.Occupa == "018")
      p.Right = "10";
    else if (p.Occupa == "002" || p.Occupa == "003")
      p.Right = "20";
    else if (R.Percent(3))
      p.Right = "89";
    else
      p.Right = "30";

    // Deaths over the three years, mostly of the old.
    const int dieRate = age >= 80 ? 150 : age >= 60 ? 40 : age >= 1 ? 3 : 6;
    // Death per thousand: 150 at 80 or more, 40 at 60 or more, 3 from one year, 6 under one; the
    // day is 1 to 1095 days back, never before the day after birth.
    if (R.PerMille(dieRate)) p.Death = std::max(p.Birth + 1, Today - R.Range(1, 3 * 365));

    // A disability 40 times in 1000 at 60 or more, else 8 times in 1000.
    p.Disabled = R.PerMille(age >= 60 ? 40 : 8);
    // Chronic diseases of adults.
    if (age >= 35) {
      // Hypertension 40 in 100 at 60 or more, else 14 in 100.
      if (R.Percent(age >= 60 ? 40 : 14)) p.Chronic.push_back("I10");
      // Diabetes 16 in 100 at 60 or more, else 7 in 100; recorded as E11 60 times in 100, else
      // E11.9 half the time, else E14.
      if (R.Percent(age >= 60 ? 16 : 7))
        p.Chronic.push_back(R.Percent(60) ? "E11" : R.Percent(50) ? "E11.9" : "E14");
      if (R.PerMille(15)) p.Chronic.push_back("J45");
      if (age >= 60 && R.PerMille(25)) p.Chronic.push_back("N18");
      if (R.PerMille(30)) p.Chronic.push_back("E78");
      if (age >= 50 && R.PerMille(8)) p.Chronic.push_back("I25");
      // Drawn for everyone of 35 or more, even with no chronic code, 60 to 4380 days back.
      p.ChronicSince = Today - R.Range(60, 12 * 365);
    }
  }

  // However small the unit, each register has someone in it: a death, a monk of the
  // first village's temple, a person with a disability, a patient with a chronic disease.
  void EnsureRegisters() {
    // The search for the oldest starts at index 0, which is always the main unit's first person,
    // since the main unit is built first.
    int oldest = 0, monkCandidate = -1;
    bool death = false, monk = false, disabled = false, chronic = false;
    for (size_t i = 0; i < Persons.size(); ++i) {
      const TPerson& p = Persons[i];
      if (p.Unit != 0) continue;
      death = death || p.Death >= 0;
      monk = monk || p.Monk;
      disabled = disabled || p.Disabled;
      chronic = chronic || !p.Chronic.empty();
      if (p.Birth < Persons[static_cast<size_t>(oldest)].Birth) oldest = static_cast<int>(i);
      const int age = AgeYears(p, Today);
      // The first living, unmarried man aged 20 to 60 becomes the monk if no monk was drawn.
      if (monkCandidate < 0 && p.Male && age >= 20 && age <= 60 && p.Mate < 0 && p.Death < 0)
        monkCandidate = static_cast<int>(i);
    }
    // The oldest person fills whichever of the disability, chronic (I10 from 2000 days ago) and
    // death (40 days ago) registers is still empty.
    TPerson& old = Persons[static_cast<size_t>(oldest)];
    if (!disabled) old.Disabled = true;
    if (!chronic) {
      old.Chronic.push_back("I10");
      old.ChronicSince = Today - 2000;
    }
    if (!death) old.Death = std::max(old.Birth + 1, Today - 40);
    // Without a fitting man the monk register stays empty.
    if (!monk && monkCandidate >= 0) {
      TPerson& m = Persons[static_cast<size_t>(monkCandidate)];
      m.Monk = true;
      m.Occupa = "011";
      m.Prename = W.Monk;
    }
  }

  void MakePregnancies() {
    // Filled from the Mother links in index order, so each list holds lower indexes first.
    ChildrenOf.assign(Persons.size(), {});
    for (size_t i = 0; i < Persons.size(); ++i)
      if (Persons[i].Mother >= 0)
        ChildrenOf[static_cast<size_t>(Persons[i].Mother)].push_back(static_cast<int>(i));
    // Every child born in the last three years to a mother of the house had a pregnancy here;
    // children of one mother born on the same day are twins of one pregnancy.
    std::map<std::pair<int, int>, size_t> pregnancyOfBirth;  // (mother, day of birth) -> pregnancy
    // Children born from 200 days before the window on get a pregnancy of their own; older
    // children only count toward the pregnancy number.
    for (size_t i = 0; i < Persons.size(); ++i) {
      const TPerson& c = Persons[i];
      if (c.Mother < 0 || c.Birth < WindowStart - 200) continue;
      // Same mother and same day of birth: the child joins that pregnancy as a twin; as births are
      // drawn one by one, twins arise only by chance.
      const auto twin = pregnancyOfBirth.find({c.Mother, c.Birth});
      if (twin != pregnancyOfBirth.end()) {
        Pregnancies[twin->second].Twins.push_back(static_cast<int>(i));
        continue;
      }
      TPregnancy preg;
      preg.Mother = c.Mother;
      preg.Child = static_cast<int>(i);
      preg.Deliver = c.Birth;
      // The last period 280 days before the birth, give or take 10 days.
      preg.Lmp = c.Birth - 280 + R.Range(-10, 10);
      preg.PregNo = 1;
      // One plus the mother's children born on an earlier day: a third child gives 2 + 1 = 3;
      // twins do not count each other.
      for (int o : ChildrenOf[static_cast<size_t>(c.Mother)])
        if (Persons[static_cast<size_t>(o)].Birth < c.Birth) ++preg.PregNo;
      pregnancyOfBirth[{c.Mother, c.Birth}] = Pregnancies.size();
      Pregnancies.push_back(preg);
    }
    // Women who are pregnant now.
    for (size_t i = 0; i < Persons.size(); ++i) {
      const TPerson& w = Persons[i];
      const int age = AgeYears(w, Today);
      // Women with a mate, 18 to 40 and alive; the 6-in-100 draw is taken only when every other
      // test passes.
      if (w.Male || w.Mate < 0 || age < 18 || age > 40 || w.Death >= 0 || !R.Percent(6)) continue;
      bool recent = false;
      const int children = static_cast<int>(ChildrenOf[i].size());
      // A mother with a child born in the last 365 days is skipped.
      for (int o : ChildrenOf[i]) recent = recent || Persons[static_cast<size_t>(o)].Birth > Today - 365;
      if (recent) continue;
      TPregnancy preg;
      preg.Mother = static_cast<int>(i);
      // Counts every child of the mother, plus one.
      preg.PregNo = children + 1;
      // The last period 40 to 250 days ago; Deliver stays -1, so antenatal visits run up to Today.
      preg.Lmp = Today - R.Range(40, 250);
      Pregnancies.push_back(preg);
    }
  }

  // ---- visits

  void AddVisit(int person, int day, EVisitKind kind, int a = 0, int b = 0) {
    // Visits outside the window, after Today, before birth or after death are dropped; the time is
    // drawn only for kept visits.
    const TPerson& p = Persons[static_cast<size_t>(person)];
    if (day < WindowStart || day > Today || !Alive(p, day)) return;
    TVisit v;
    v.Day = day;
    // Between 08:00:00 and 15:59:59.
    v.Time = 8 * 3600 + R.Below(8 * 3600);
    v.Person = person;
    v.Kind = kind;
    v.A = a;
    v.B = b;
    Visits.push_back(v);
  }

  void BuildVisits() {
    for (size_t i = 0; i < Persons.size(); ++i) {
      const int pi = static_cast<int>(i);
      const TPerson& p = Persons[i];
      const int age = AgeYears(p, Today);
      // The second unit's divisor halves the general visit counts and doubles the gaps between
      // chronic visits.
      const int second = p.Unit == 1 ? 2 : 1;  // the second unit keeps fewer records
      // Ordinary visits.
      const int mean = age < 5 ? 7 : age < 15 ? 4 : age < 60 ? 7 : 11;
      // Between mean / 2 and mean + mean / 2 visits, divided by the unit divisor: a mean of 7
      // gives 3 to 10 in the main unit and 1 to 5 in the second.
      const int count = (mean / 2 + R.Below(mean + 1)) / second;
      // Each general visit falls on any day of the window.
      for (int k = 0; k < count; ++k) AddVisit(pi, WindowStart + R.Below(3 * 365 + 1), kGeneral);
      // Chronic follow-up every one to three months.
      if (!p.Chronic.empty())
        for (int day = std::max(WindowStart, p.ChronicSince) + R.Below(60); day <= Today;
             day += R.Range(30, 90) * second)
          AddVisit(pi, day, kChronic);
      // Immunisation by the schedule, a few doses missed or late.
      const auto& steps = EpiSchedule();
      // Every person is walked through the schedule; AddVisit drops doses outside the window, so
      // only children born close to or within it keep them; 3 doses in 100 are skipped.
      for (size_t s = 0; s < steps.size(); ++s) {
        if (R.Percent(3)) continue;
        // Birth doses come 0 to 2 days after birth, later doses 0 to 20 days late; the step index
        // goes into A.
        AddVisit(pi, p.Birth + steps[s].AgeDays + (steps[s].AgeDays == 0 ? R.Below(3) : R.Below(21)), kEpi,
                 static_cast<int>(s));
      }
      // School vaccinations: first grade and sixth grade.
      if (age >= 4 && age <= 16) {
        // Each year of the window has a campaign from November 10 over 20 days; a child of 7 that
        // day gets step 1 and one of 12 gets step 2.
        for (int year = YearOf(WindowStart); year <= YearOf(Today); ++year) {
          const int day = DaysFromCivil(year, 11, 10) + R.Below(20);
          const int ageThen = AgeYears(p, day);
          if (ageThen == 7) AddVisit(pi, day, kSchoolVaccine, 1);
          else if (ageThen == 12)
            AddVisit(pi, day, kSchoolVaccine, 2);
        }
      }
      // Family planning for married women of child-bearing age.
      if (!p.Male && p.Mate >= 0 && age >= 18 && age <= 45 && R.Percent(55)) {
        // Methods 1 and 2 make up five of the eight entries; they repeat through the last year
        // every 90 or 84 days, and the other methods get one visit somewhere in the window.
        const int method = R.Pick(std::vector<int>{1, 1, 2, 2, 2, 3, 4, 5});
        if (method <= 2) {
          for (int day = Today - 365 + R.Below(90); day <= Today; day += method == 1 ? 90 : 84)
            AddVisit(pi, day, kFamilyPlanning, method);
        } else {
          AddVisit(pi, WindowStart + R.Below(3 * 365), kFamilyPlanning, method);
        }
      }
    }
    // Pregnancy visits are added after all personal visits and are sorted in with them below.
    for (size_t g = 0; g < Pregnancies.size(); ++g) {
      const TPregnancy& preg = Pregnancies[g];
      // Antenatal care stops a week before delivery, or at Today for a pregnancy still going on.
      const int end = preg.Deliver >= 0 ? preg.Deliver - 7 : Today;
      int ancno = 0;
      // The first visit is 49 to 84 days after the last period and later ones every 28 to 42 days;
      // days before the window are skipped without a number, so the first visit inside it gets
      // number 1.
      for (int day = preg.Lmp + R.Range(49, 84); day <= end; day += R.Range(28, 42)) {
        if (day < WindowStart) continue;
        AddVisit(preg.Mother, day, kAnc, static_cast<int>(g), ++ancno);
      }
      if (preg.Deliver < 0) continue;
      // One to three rounds after delivery: the mother from day 3 at 14-day steps, each child from
      // day 3 at 10-day steps.
      const int care = R.Range(1, 3);
      for (int k = 0; k < care; ++k) {
        AddVisit(preg.Mother, preg.Deliver + 3 + k * 14 + R.Below(7), kMotherCare, static_cast<int>(g));
        if (preg.Child >= 0)
          AddVisit(preg.Child, preg.Deliver + 3 + k * 10 + R.Below(5), kBabyCare, static_cast<int>(g));
        for (int twin : preg.Twins)
          AddVisit(twin, preg.Deliver + 3 + k * 10 + R.Below(5), kBabyCare, static_cast<int>(g));
      }
    }
    // Comparing every field gives a strict order, so equal seeds give the same order although
    // std::sort is not stable.
    std::sort(Visits.begin(), Visits.end(), [](const TVisit& a, const TVisit& b) {
      if (a.Day != b.Day) return a.Day < b.Day;
      if (a.Time != b.Time) return a.Time < b.Time;
      if (a.Person != b.Person) return a.Person < b.Person;
      if (a.Kind != b.Kind) return a.Kind < b.Kind;
      if (a.A != b.A) return a.A < b.A;
      return a.B < b.B;
    });
    // Numbers the visits from 1 in date and time order.
    for (size_t i = 0; i < Visits.size(); ++i) Visits[i].VisitNo = static_cast<int>(i) + 1;
  }

  // ---- the source database

  void OpenSourceTables() {
    TConnection* s = Source;  // nullptr: the rows go to the sink
    // Each column list must match the order of the values in the matching Put; Put checks only the
    // count of values.
    Open(s, "village", {"pcucode", "villcode", "villno", "villname", "postcode", "dateupdate"});
    Open(s, "house",
         {"pcucode", "hcode", "villcode", "hno", "hid", "road", "area", "pcucodeperson", "pid", "xgis",
          "ygis", "dateupdate"});
    Open(s, "person",
         {"pcucodeperson", "pid",      "familyno",      "hcode",      "prename",  "fname",  "lname",
          "idcard",        "birth",    "sex",           "marystatus", "educate",  "occupa", "income",
          "nation",        "religion", "allergic",      "bloodgroup", "typelive", "hnomoi", "datein",
          "rightcode",     "rightno",  "datestart",     "dateexpire", "hosmain",  "hossub", "fatherid",
          "motherid",      "mateid",   "dischargetype", "dateupdate"});
    Open(s, "user",
         {"pcucode", "username", "password", "fullname", "officerposition", "idcard", "dateupdate"});
    Open(s, "cclinic", {"cliniccode", "clinicdesc"});
    Open(s, "coccupa", {"occupacode", "occupaname", "occupacode506"});
    Open(s, "cdrug",
         {"drugcode", "drugname", "drugtype", "unitusage", "drugcode24", "cost", "sell", "dateupdate"});
    Open(s, "cschoolclass", {"classcode", "classname"});
    Open(s, "visit",
         {"pcucode",   "visitno", "pcucodeperson", "pid",    "visitdate", "timestart", "timeend",
          "rightcode", "rightno", "hosmain",       "hossub", "symptoms",  "pressure",  "temperature",
          "pulse",     "respri",  "weight",        "height", "username",  "dateupdate"});
    Open(s, "visitdiag", {"pcucode", "visitno", "diagcode", "dxtype", "doctordiag", "dateupdate"});
    Open(s, "visitdrug", {"pcucode", "visitno", "drugcode", "unit", "costprice", "realprice", "dateupdate"});
    Open(s, "visitepi",
         {"pcucode", "visitno", "vaccinecode", "pcucodeperson", "pid", "dateepi", "lotno", "datevacineexpire",
          "hosservice", "dateupdate"});
    Open(s, "visitepiappoint",
         {"pcucode", "visitno", "vaccinecode", "pcucodeperson", "pid", "dateappoint", "dateupdate"});
    Open(s, "visitnutrition",
         {"pcucode", "visitno", "pcucodeperson", "pid", "weight", "tall", "nutrition", "dateupdate"});
    Open(s, "visitbabycare",
         {"pcucode", "visitno", "datecare", "locatecare", "navel", "skin", "urine", "feci", "babyhealth",
          "dateupdate"});
    Open(s, "studenthealthnutrition",
         {"pcucode", "pcucodeperson", "pid", "dateservice", "weight", "hight", "dateupdate"});
    Open(s, "villageschool", {"pcucode", "villcode", "schoolno", "schoolname", "dateupdate"});
    Open(s, "personstudent",
         {"pcucode", "pcucodeperson", "pid", "villcode", "schoolno", "classeducate", "classroom",
          "dateupdate"});
    Open(s, "villagebusiness",
         {"pcucode", "villcode", "businessno", "businessname", "businesstype", "alchoholpermit", "address",
          "dateupdate"});
    Open(s, "villagetemple", {"pcucode", "villcode", "templeno", "templename", "dateupdate"});
    Open(s, "persontemplemem", {"pcucode", "villcode", "templeno", "pcucodeperson", "pid", "dateupdate"});
    Open(s, "persontype", {"pcucodeperson", "pid", "typecode", "dateelect", "dateretire", "dateupdate"});
    Open(s, "personunable", {"pcucodeperson", "pid", "registerno", "dateregister", "dateupdate"});
    Open(s, "personunable1type", {"pcucodeperson", "pid", "typecode", "datefound", "dateupdate"});
    Open(s, "personbehavior",
         {"pcucodeperson", "pid", "ciga", "wisky", "exercise", "bigaccidentever", "tonic", "habitfoming",
          "drugbyyourseft", "sugar", "salt", "dateupdate"});
    Open(s, "persongrow", {"pcucodeperson", "pid", "growcode", "agemonthcan", "dateupdate"});
    Open(
        s, "personchronic",
        {"pcucodeperson", "pid", "chroniccode", "datedxfirst", "dateupdate", "datedischart", "typedischart"});
    Open(s, "persondeath",
         {"pcucodeperson", "pid", "deaddate", "deadcause", "source", "cdeatha", "deadplace", "dateupdate"});
    Open(s, "visitanc",
         {"pcucode",      "visitno",    "pcucodeperson",  "pid",         "pregno",    "pregage",
          "ancno",        "weight",     "height",         "albumin",     "sugar",     "fundus",
          "positionbaby", "pilot",      "heartbabycount", "headache",    "sickening", "edima",
          "dancebaby",    "utblood",    "cramp",          "heartattach", "urinary",   "utmugo",
          "tyroid",       "toothcheck", "caries",         "gumfail",     "tartar",    "dateupdate"});
    Open(s, "visitancpregnancy", {"pcucodeperson", "pid", "pregno", "lmp", "edc", "dateupdate"});
    Open(s, "visitancdeliver",
         {"pcucodeperson", "pid", "pregno", "datedeliver", "deliverplace", "hosservice", "deliverend",
          "operater", "delivertype", "dateupdate"});
    Open(s, "visitancdeliverchild",
         {"pcucodeperson", "pid", "pregno", "childno", "pcucodechild", "pidchild", "weight", "vitamink",
          "tall", "headcycle", "a1", "a5", "dateupdate"});
    Open(s, "visitlabblood",
         {"pcucode", "visitno", "datecheck", "pcucodeperson", "pid", "vdrl", "hiv", "hct", "dateupdate"});
    Open(s, "visitancmothercare",
         {"pcucode", "visitno", "datecare", "locatecare", "sugar", "alb", "funduslevel", "wabad", "breast",
          "tear", "dateupdate"});
    Open(s, "visitancrisk", {"pcucodeperson", "pid", "pregno", "ancriskcode", "dateupdate"});
    Open(s, "women",
         {"pcucodeperson", "pid", "datesurvey", "pcucode", "fptype", "childalive", "reasonnofp",
          "dateupdate"});
    Open(s, "visitfp", {"pcucode", "visitno", "pcucodeperson", "pid", "datefp", "typefp", "dateupdate"});
  }

  // The code of the person's unit, written in the unit columns of each of their rows.
  const std::string& UnitCode(const TPerson& p) const { return Units[static_cast<size_t>(p.Unit)].Code; }
  const std::string& VillCode(int village) const { return Villages[static_cast<size_t>(village)].Villcode; }

  // All source rows go in one transaction with batching on and a batch size of 50; the previous
  // size is restored on both paths.
  void WriteSource() {
    Source->SetBatching(true);
    const int savedBatch = Source->BatchSize;
    Source->BatchSize = 50;
    try {
      WriteSourceRows();
      Source->Commit();
    } catch (...) {
      // Pending rows are dropped before the rollback, so nothing more is sent to the source.
      Out.clear();
      Source->BatchSize = savedBatch;
      // Errors of the rollback are swallowed, so the original exception is the one rethrown.
      try {
        Source->Rollback();
        Source->SetBatching(false);
      } catch (...) {
      }
      throw;
    }
    Source->BatchSize = savedBatch;
    Source->SetBatching(false);
  }

  void WriteSourceRows() {
    // WriteCatalogues must come before WriteVisits, since it fills Drugs and CommonDrugIndex; the
    // order also fixes the order of the random draws.
    OpenSourceTables();
    WriteCatalogues();
    WritePlaces();
    WritePersons();
    WriteRegisters();
    WriteVisits();
    FlushAll(Result.SourceRows);
  }

  void WriteCatalogues() {
    // Catalogue rows are stamped 400 days before the window.
    const int stamp = WindowStart - 400;
    for (const auto& c : W.Clinics) Put("cclinic", {Text(c.Code), Text(c.Name)});
    for (const auto& o : W.Occupations) Put("coccupa", {Text(o.Code), Text(o.Name), Text(o.Extra)});
    for (const auto& c : W.SchoolClasses) Put("cschoolclass", {Text(c.Code), Text(c.Name)});
    // Officers: the administrator and the unit's staff, each with a citizen number of their own.
    for (size_t u = 0; u < Units.size(); ++u) {
      // Counts the officers within each unit; it picks the position and the last digits of the
      // citizen number.
      int n = 0;
      for (const auto& login : Units[u].Users) {
        // Logins that start with "admin" are administrators.
        const bool admin = login.rfind("admin", 0) == 0;
        // For the main unit's third officer (n = 2) this gives "3" + "7701" + "9000002".
        const std::string twelve =
            "3" + Units[u].Tambon.substr(0, 4) + Digits(9000000 + static_cast<int>(u) * 100 + n, 7);
        std::string name = "Administrator";
        if (!admin) {
          name = W.Mr + FirstName(R.Percent(40));
          name += " " + R.Pick(W.LastNames);
        }
        // Administrators get one fixed password, the others "pcu" and four random digits;
        // administrators have no position.
        Put("user",
            {Text(Units[u].Code), Text(login), Text(admin ? "jhcis" : "pcu" + Digits(R.Below(10000), 4)),
             Text(name),
             Text(admin ? std::string() : W.Positions[static_cast<size_t>(n) % W.Positions.size()].Name),
             Text(twelve + CheckDigit(twelve)), Stamp(stamp, 9 * 3600)});
        ++n;
      }
    }
    // 500 items: medicines (kind "01") from the common list in several makes, then supplies and services.
    static const char* kMakers[] = {"",         " (GPO)",  " (BERLIN)",   " (SIAM PHARMA)",
                                    " (T.MAN)", " (OLIC)", " (MILLIMED)", " (POLIPHARM)"};
    const auto& meds = Medicines();
    // Filled only for items of the first make, which are the first 46 entries of Drugs.
    CommonDrugIndex.assign(meds.size(), 0);
    for (int i = 0; i < 340; ++i) {
      const TMedicine& m = meds[static_cast<size_t>(i) % meds.size()];
      // The make number runs from 0 to 7: item 46 is the second make of the first medicine.
      const int make = i / static_cast<int>(meds.size());
      TDrug d;
      d.Code = "D" + Digits(i + 1, 5);
      d.Name = std::string(m.Name) + kMakers[make % 8];
      d.Type = "01";
      d.Unit = W.DrugUnits[static_cast<size_t>(m.Unit)];
      // "1", nine digits and a seven-digit draw; the second seven digits are drawn in a statement
      // of their own, so the two draws keep a defined order, 24 characters in all.
      d.Code24 = "1" + Digits(1000 + i, 9) + Digits(R.Below(100000), 7);
      d.Code24 += Digits(R.Below(10000000), 7);
      // The cost rises a tenth per make and the price is half again plus 25 satang: 35 satang at
      // make 3 gives 35 + 105 / 10 = 45, sold at 67 + 25 = 92.
      d.Cost = m.Cost + make * m.Cost / 10;
      d.Sell = d.Cost * 3 / 2 + 25;
      // Drugs is empty when this loop starts, so for make 0 the recorded index equals i.
      if (make == 0) CommonDrugIndex[static_cast<size_t>(i)] = static_cast<int>(Drugs.size());
      Drugs.push_back(d);
    }
    static const char* kSupplyTypes[] = {"02", "03", "04", "05"};
    // Supplies and services cycle through four types; after the first pass over the names a number
    // is added, as in "NAME 2".
    for (int i = 0; i < 160; ++i) {
      const TSampleCode& s = W.SupplyNames[static_cast<size_t>(i) % W.SupplyNames.size()];
      TDrug d;
      d.Code = "S" + Digits(i + 1, 5);
      const int variant = i / static_cast<int>(W.SupplyNames.size());
      d.Name = s.Name + (variant ? " " + std::to_string(variant + 1) : std::string());
      d.Type = kSupplyTypes[i % 4];
      d.Unit = s.Extra;
      d.Cost = 100 * R.Range(1, 60);
      d.Sell = d.Cost + 500;
      Drugs.push_back(d);
    }
    // Supplies have no 24-character code and get NULL there.
    for (const auto& d : Drugs)
      Put("cdrug",
          {Text(d.Code), Text(d.Name), Text(d.Type), Text(d.Unit), d.Code24.empty() ? Null() : Text(d.Code24),
           Money(d.Cost), Money(d.Sell), Stamp(stamp, 10 * 3600)});
  }

  void WritePlaces() {
    // Places are stamped 200 days before the window.
    const int stamp = WindowStart - 200;
    for (size_t v = 0; v < Villages.size(); ++v) {
      const TVillage& village = Villages[v];
      const std::string& unit = Units[static_cast<size_t>(village.Unit)].Code;
      // The postal code depends only on the unit.
      Put("village", {Text(unit), Text(village.Villcode), Int(village.Villno), Text(village.Name),
                      Text(village.Unit == 0 ? "77000" : "77210"), Stamp(stamp, 9 * 3600)});
      // Village "0" gets no businesses, temple or school.
      if (village.Villno == 0) continue;
      // Shops and businesses.
      const int shops = R.Range(2, 5);
      for (int b = 1; b <= shops; ++b) {
        // 6 in 100 businesses have no name and 10 in 100 no address; an address is a house number
        // of the village followed by the village number.
        const std::string name = R.Percent(6) ? std::string() : R.Pick(W.StoreNames);
        const std::string address = R.Percent(10) ? std::string()
                                                  : std::to_string(R.Range(1, std::max(1, village.Houses))) +
                                                        " " + W.Moo + std::to_string(village.Villno);
        static const char* kPermit[] = {"0", "1", "1", ""};
        Put("villagebusiness",
            {Text(unit), Text(village.Villcode), Int(b), TextOrNull(name), Text(Digits(R.Range(1, 6), 2)),
             Text(kPermit[R.Below(4)]), TextOrNull(address), Stamp(stamp, 10 * 3600)});
      }
      // A temple in most villages, with monks registered there.
      if (R.Percent(75) || village.Villno == 1) {
        // The temple's name is the temple prefix plus the village name without its village prefix;
        // village number 1 always has one, which the monk register relies on.
        Put("villagetemple",
            {Text(unit), Text(village.Villcode), Int(1),
             Text(W.TemplePrefix + village.Name.substr(W.VillagePrefix.size())), Stamp(stamp, 11 * 3600)});
      }
      // A school for every second village.
      if (village.Villno % 2 == 1)
        Put("villageschool",
            {Text(unit), Text(village.Villcode), Int(1),
             Text(W.SchoolPrefix + village.Name.substr(W.VillagePrefix.size())), Stamp(stamp, 9 * 3600)});
    }
    // Each house is written with the Pid of its owner, or NULL owner fields when the owner was
    // trimmed away.
    for (const auto& h : Houses) {
      const TVillage& village = Villages[static_cast<size_t>(h.Village)];
      const std::string& unit = Units[static_cast<size_t>(h.Unit)].Code;
      const TPerson* owner = h.Owner >= 0 ? &Persons[static_cast<size_t>(h.Owner)] : nullptr;
      // Coordinates in millionths of a degree, spread by village index: 11800000 is written
      // "11.800000".
      const int lat = 11800000 + h.Village * 1000 + R.Below(5000),
                lon = 99780000 + h.Village * 1000 + R.Below(5000);
      // The house id is the first six characters of the village code followed by the house code in
      // five digits.
      Put("house",
          {Text(unit), Int(h.Hcode), Text(village.Villcode), Text(h.Hno),
           Text(village.Villcode.substr(0, 6) + Digits(h.Hcode, 5)),
           R.Percent(30) ? Text(R.Pick(W.Roads)) : Null(), Int(R.Percent(20) ? 1 : 2),
           owner ? Text(unit) : Null(), owner ? Int(owner->Pid) : Null(),
           Text(std::to_string(lat / 1000000) + "." + Digits(lat % 1000000, 6)),
           Text(std::to_string(lon / 1000000) + "." + Digits(lon % 1000000, 6)), Stamp(stamp, 14 * 3600)});
    }
  }

  void WritePersons() {
    static const char* kBlood[] = {"A", "B", "O", "O", "AB", ""};
    static const char* kAllergy[] = {"PENICILLIN", "SULFA", "ASPIRIN", "IBUPROFEN"};
    for (auto& p : Persons) {
      const int age = AgeYears(p, Today);
      const THouse& h = Houses[static_cast<size_t>(p.House)];
      const std::string& unit = UnitCode(p);
      std::string hnomoi = h.Hno;
      // 4 in 100 persons are registered at another house number.
      if (R.Percent(4)) hnomoi = std::to_string(R.Range(1, 300));  // registered at another address
      const std::string religion = p.Monk          ? "1"
                                   : R.Percent(90) ? "1"
                                   : R.Percent(50) ? "2"
                                   : R.Percent(50) ? "3"
                                                   : "";
      // Education "01" under 7; else a code from 02 up to 04 under 20, or up to 08 from 20.
      const std::string educate = age < 7 ? "01" : Digits(R.Range(2, age < 20 ? 4 : 8), 2);
      // Moved in 200 days to 40 years ago, never before birth.
      const int moveIn = std::max(p.Birth, Today - R.Range(200, 40 * 365));
      // NULL when there is no link or the linked person has no citizen number.
      auto idOf = [&](int index) {
        return index >= 0 && !Persons[static_cast<size_t>(index)].IdCard.empty()
                   ? Text(Persons[static_cast<size_t>(index)].IdCard)
                   : Null();
      };
      // The braced list is evaluated left to right, so the draws inside it follow the column
      // order; the right number is NULL for right "89" and the Pid in ten digits when the person
      // has no citizen number.
      Put("person", {Text(unit),
                     Int(p.Pid),
                     Int(p.FamilyNo),
                     Int(h.Hcode),
                     Text(p.Prename),
                     Text(p.FName),
                     Text(p.LName),
                     TextOrNull(p.IdCard),
                     Date(p.Birth),
                     Text(p.Male ? "1" : "2"),
                     Text(std::string(1, p.Mary)),
                     Text(educate),
                     Text(p.Occupa),
                     Int(age < 18 ? 0 : 1000 * R.Range(24, 360)),
                     Text(p.Nation),
                     TextOrNull(religion),
                     R.Percent(3) ? Text(kAllergy[R.Below(4)]) : Null(),
                     TextOrNull(kBlood[R.Below(6)]),
                     Text(std::to_string(R.Percent(85) ? 1 : R.Range(2, 4))),
                     Text(hnomoi),
                     Date(moveIn),
                     Text(p.Right),
                     p.Right == "89" ? Null() : Text(p.IdCard.empty() ? Digits(p.Pid, 10) : p.IdCard),
                     Date(std::max(p.Birth, Today - R.Range(30, 8 * 365))),
                     p.Right == "10" || p.Right == "20" ? Date(Today + R.Range(30, 700)) : Null(),
                     Text(R.Percent(80) ? HospitalCode : CommunityHospitalCode),
                     Text(unit),
                     idOf(p.Father),
                     idOf(p.Mother),
                     idOf(p.Mate),
                     Text(p.Death >= 0 ? "1" : "9"),
                     Stamp(std::max(moveIn, WindowStart), 10 * 3600)});
    }
  }

  void WriteRegisters() {
    static const char* kDeathCauses[] = {"I64", "I21.9", "C22.0", "J18.9", "R54", "N18.5", "V89.2", "E11.9"};
    static const char* kDeathPlaces[] = {"1", "1", "2", "2", "X", "0"};
    // An odd village number has its own school; an even one uses the village before it in
    // Villages, which in the same unit has the number one less.
    std::map<int, int> schoolOfVillage;  // village -> village of its school
    for (size_t v = 0; v < Villages.size(); ++v)
      if (Villages[v].Villno > 0)
        schoolOfVillage[static_cast<int>(v)] =
            Villages[v].Villno % 2 == 1 ? static_cast<int>(v) : static_cast<int>(v) - 1;
    for (size_t i = 0; i < Persons.size(); ++i) {
      TPerson& p = Persons[i];
      const std::string& unit = UnitCode(p);
      const int age = AgeYears(p, Today);
      const int village = Houses[static_cast<size_t>(p.House)].Village;
      const int stamp = std::max(WindowStart, p.Birth);
      // Chronic diseases.
      for (const auto& code : p.Chronic) {
        // Half the dead are discharged, on their day of death, and 3 in 100 of the living, 1 to
        // 300 days ago.
        const bool discharged = p.Death >= 0 ? R.Percent(50) : R.Percent(3);
        const int dischargeDay = p.Death >= 0 ? p.Death : Today - R.Range(1, 300);
        Put("personchronic", {Text(unit), Int(p.Pid), Text(code), Date(p.ChronicSince),
                              Stamp(std::max(p.ChronicSince, WindowStart), 11 * 3600),
                              discharged ? Date(dischargeDay) : Null(),
                              discharged ? Text(p.Death >= 0 ? "02" : "03") : Null()});
      }
      // Deaths.
      if (p.Death >= 0)
        Put("persondeath", {Text(unit), Int(p.Pid), Date(p.Death), Text(kDeathCauses[R.Below(8)]),
                            Text(R.Percent(70) ? "1" : "2"), Text(kDeathCauses[R.Below(8)]),
                            Text(kDeathPlaces[R.Below(6)]), Stamp(p.Death + R.Range(1, 20), 13 * 3600)});
      // Pupils.
      if (age >= 4 && age <= 14 && schoolOfVillage.count(village) && p.Death < 0) {
        // Pupils are alive, 4 to 14, and live in a numbered village.
        p.Pupil = true;
        p.SchoolVillage = schoolOfVillage[village];
        // Class is age minus 3, at most 11: age 4 gives "01" and age 14 gives "11".
        const std::string cls = Digits(std::min(11, age - 3), 2);
        Put("personstudent", {Text(unit), Text(unit), Int(p.Pid), Text(VillCode(p.SchoolVillage)), Int(1),
                              Text(cls), Int(R.Range(1, 2)), Stamp(Today - R.Range(1, 200), 9 * 3600)});
        for (int year = YearOf(WindowStart); year <= YearOf(Today); ++year)
          for (int month : {6, 11}) {
            // Measured in June and November from the 15th over ten days; days outside the window
            // or before age 4 are skipped.
            const int day = DaysFromCivil(year, month, 15) + R.Below(10);
            if (day < WindowStart || day > Today || AgeYears(p, day) < 4) continue;
            const int a = AgeYears(p, day);
            Put("studenthealthnutrition",
                {Text(unit), Text(unit), Int(p.Pid), Date(day), Tenths(160 + a * 28 + R.Range(-30, 60)),
                 Tenths(1000 + a * 58 + R.Range(-40, 40)), Stamp(day, 10 * 3600)});
          }
      }
      // Monks: the temple of their village, or of the unit's first village.
      if (p.Monk && p.Death < 0) {
        // The code always uses village number 1 of the person's unit, whichever village they live
        // in.
        int templeVillage = 0;
        for (int uv : Units[static_cast<size_t>(p.Unit)].Villages)
          if (Villages[static_cast<size_t>(uv)].Villno == 1) templeVillage = uv;
        Put("persontemplemem", {Text(unit), Text(VillCode(templeVillage)), Int(1), Text(unit), Int(p.Pid),
                                Stamp(stamp, 9 * 3600)});
      }
      // Community roles.
      if (age >= 25 && age <= 70 && p.Death < 0) {
        // Village heads and assistants are not drawn here; the loop after the persons picks them
        // among house owners.
        std::vector<std::string> roles;
        if (!p.Male && R.Percent(9)) roles.push_back("01");
        if (p.Role == kHead && R.PerMille(5)) roles.push_back("06");  // heads and assistants come below
        if (R.PerMille(15)) roles.push_back("05");
        if (p.Occupa == "015" && R.Percent(30)) roles.push_back("07");
        if (R.PerMille(5)) roles.push_back("09");
        for (const auto& r : roles)
          Put("persontype", {Text(unit), Int(p.Pid), Text(r), Date(Today - R.Range(100, 3000)),
                             R.Percent(10) ? Date(Today - R.Range(1, 90)) : Null(), Stamp(stamp, 9 * 3600)});
      }
      // Disabilities.
      if (p.Disabled) {
        // Found 100 to 4000 days ago, never before birth, and registered up to 60 days later.
        const int found = std::max(p.Birth, Today - R.Range(100, 4000));
        Put("personunable", {Text(unit), Int(p.Pid), Text("77" + Digits(p.Pid, 8)),
                             Date(found + R.Range(0, 60)), Stamp(stamp, 10 * 3600)});
        // The first type is 1 to 7; a second type, 15 in 100, is the next one (7 wraps to 1), or
        // 30 times in 100 the first plus 10.
        const int first = R.Range(1, 7);
        Put("personunable1type",
            {Text(unit), Int(p.Pid), Text(Digits(first, 2)), Date(found), Stamp(stamp, 10 * 3600)});
        if (R.Percent(15)) {
          const int second = (first % 7) + 1;
          Put("personunable1type",
              {Text(unit), Int(p.Pid), Text(R.Percent(30) ? Digits(10 + first, 2) : Digits(second, 2)),
               Date(found), Stamp(stamp, 10 * 3600)});
        }
      }
      // Health behaviour of adults.
      if (age >= 15 && R.Percent(55)) {
        // Each answer is NULL 4 times in 100, else 0 to top.
        auto value = [&](int top) { return R.Percent(4) ? Null() : Text(std::to_string(R.Range(0, top))); };
        Put("personbehavior",
            {Text(unit), Int(p.Pid), value(3), value(3), value(3), value(1), value(2), value(1), value(2),
             value(3), value(3), Stamp(Today - R.Range(1, 700), 10 * 3600)});
      }
      // Development milestones of small children.
      if (age <= 6) {
        // Milestone ages in months; the growth code is the position in this list, "01" to "10".
        static const int kMonths[] = {2, 4, 6, 9, 12, 18, 24, 36, 48, 60};
        const int ageMonths = (Today - p.Birth) * 12 / 365;
        for (int g = 0; g < 10; ++g) {
          // Only milestones already reached are written, each 85 times in 100.
          if (kMonths[g] > ageMonths || !R.Percent(85)) continue;
          Put("persongrow", {Text(unit), Int(p.Pid), Text(Digits(g + 1, 2)), Int(kMonths[g] + R.Range(0, 2)),
                             Stamp(std::max(WindowStart, p.Birth + kMonths[g] * 30), 10 * 3600)});
        }
      }
      // Women's surveys.
      if (!p.Male && age >= 15 && age <= 49 && p.Death < 0) {
        // Counts every child linked to her as mother, living or dead.
        const int children = static_cast<int>(ChildrenOf[i].size());
        const int surveys = R.Range(1, 2);
        for (int s = 0; s < surveys; ++s) {
          const int day = Today - R.Range(1, 3 * 365 - 1);
          // Surveys dated before about her 15th birthday are skipped.
          if (day < p.Birth + 15 * 365) continue;
          // A method is in use only with a mate, 70 times in 100; the type is empty 5 times in
          // 100, 1 to 6 in use, "0" otherwise.
          const bool using_ = p.Mate >= 0 && R.Percent(70);
          const std::string fptype = R.Percent(5) ? std::string()
                                     : using_     ? std::to_string(R.Range(1, 6))
                                                  : "0";
          // A reason for no method is given only with type "0".
          Put("women", {Text(unit), Int(p.Pid), Stamp(day, 9 * 3600 + R.Below(7 * 3600)), Text(unit),
                        TextOrNull(fptype), Int(children),
                        fptype == "0" ? Text(std::to_string(R.Range(1, 8))) : Null(), Stamp(day, 16 * 3600)});
        }
      }
    }
    // Village heads, assistants and health volunteers of each village, chosen among its households.
    for (size_t v = 0; v < Villages.size(); ++v) {
      // Heads and assistants come from the owners, in house order: the first living owner aged 30
      // to 68 gets "03", the next two "04", and the loop stops.
      const TVillage& village = Villages[v];
      if (village.Villno == 0) continue;
      int heads = 0;
      for (int house : village.HouseList) {
        const int owner = Houses[static_cast<size_t>(house)].Owner;
        if (owner < 0) continue;
        const TPerson& p = Persons[static_cast<size_t>(owner)];
        const int age = AgeYears(p, Today);
        if (p.Death >= 0 || age < 30 || age > 68) continue;
        const std::string role = heads == 0 ? "03" : heads <= 2 ? "04" : "";
        if (role.empty()) break;
        Put("persontype", {Text(UnitCode(p)), Int(p.Pid), Text(role), Date(Today - R.Range(200, 2500)),
                           Null(), Stamp(WindowStart, 9 * 3600)});
        ++heads;
      }
    }
    // Pregnancies, deliveries and the children born.
    static const char* kOutcomes[] = {"O80", "O80", "O80", "O82", "O81"};
    for (const auto& preg : Pregnancies) {
      const TPerson& m = Persons[static_cast<size_t>(preg.Mother)];
      const std::string& unit = UnitCode(m);
      // The expected date is the last period plus 280 days.
      Put("visitancpregnancy",
          {Text(unit), Int(m.Pid), Int(preg.PregNo), Date(preg.Lmp), Date(preg.Lmp + 280),
           Stamp(std::max(WindowStart, preg.Lmp + 60), 10 * 3600)});
      // The first pregnancy always gets a risk, so the register is never empty when there is a
      // pregnancy; the 25-in-100 draw is taken for it too.
      if (R.Percent(25) || &preg == &Pregnancies.front()) {
        // A second risk, 30 times in 100, is the next code, with 12 wrapping to 1.
        const int first = R.Range(1, 12);
        Put("visitancrisk", {Text(unit), Int(m.Pid), Int(preg.PregNo), Text(std::to_string(first)),
                             Stamp(std::max(WindowStart, preg.Lmp + 70), 10 * 3600)});
        if (R.Percent(30))
          Put("visitancrisk", {Text(unit), Int(m.Pid), Int(preg.PregNo), Text(std::to_string(first % 12 + 1)),
                               Stamp(std::max(WindowStart, preg.Lmp + 70), 10 * 3600)});
      }
      if (preg.Deliver < 0) continue;
      // The outcome decides the operator and delivery type codes: O82 gives "1" and "3", O81 "2"
      // and "2", the others "2" and "1"; home births get operator "3".
      const std::string outcome = kOutcomes[R.Below(5)];
      const bool home = R.Percent(3);
      Put("visitancdeliver",
          {Text(unit), Int(m.Pid), Int(preg.PregNo), Date(preg.Deliver), Text(home ? "2" : "1"),
           home ? Text(unit) : Text(R.Percent(70) ? HospitalCode : CommunityHospitalCode), Text(outcome),
           Text(home               ? "3"
                : outcome == "O82" ? "1"
                                   : "2"),
           Text(outcome == "O82"   ? "3"
                : outcome == "O81" ? "2"
                                   : "1"),
           Stamp(preg.Deliver + R.Range(3, 20), 10 * 3600)});
      if (preg.Child < 0) continue;
      // The first child and then the twins, numbered 1 upward as childno.
      std::vector<int> born{preg.Child};
      born.insert(born.end(), preg.Twins.begin(), preg.Twins.end());
      for (size_t k = 0; k < born.size(); ++k) {
        const TPerson& c = Persons[static_cast<size_t>(born[k])];
        Put("visitancdeliverchild",
            {Text(unit), Int(m.Pid), Int(preg.PregNo), Int(static_cast<int>(k) + 1), Text(UnitCode(c)),
             Int(c.Pid), Int(R.Range(2400, 3900)), Text(R.Percent(96) ? "1" : "2"), Int(R.Range(46, 54)),
             Int(R.Range(31, 36)), Int(R.Range(6, 9)), Int(R.Range(8, 10)),
             Stamp(preg.Deliver + R.Range(3, 20), 10 * 3600)});
      }
    }
  }

  // ---- the service history

  void PutDrugs(const std::string& unit, const TVisit& v, int stampSecond, const std::vector<int>& pool,
                int count) {
    // Codes already written for the visit are skipped, so a visit can list fewer items than count.
    std::vector<std::string> used;
    for (int k = 0; k < count; ++k) {
      std::string code;
      int cost = 0, sell = 0;
      // 3 times in 1000 the item is an "X" code that the catalogue lacks.
      if (R.PerMille(3)) {
        code = "X";  // an item no longer in the catalogue
        code += Digits(R.Range(1, 20), 4);
        cost = 100;
        sell = 200;
      } else {
        // 80 times in 100 the item comes from the pool, mapped to its first make; otherwise any of
        // the 500 items.
        const int index = R.Percent(80) ? CommonDrugIndex[static_cast<size_t>(R.Pick(pool))]
                                        : R.Below(static_cast<int>(Drugs.size()));
        const TDrug& d = Drugs[static_cast<size_t>(index)];
        code = d.Code;
        cost = d.Cost;
        sell = d.Sell;
      }
      if (std::find(used.begin(), used.end(), code) != used.end()) continue;
      used.push_back(code);
      // Supplies and services (codes starting "S") are dispensed one at a time.
      const int qty = code[0] == 'S' ? 1 : R.Pick(std::vector<int>{1, 1, 10, 20, 30, 60});
      // Cost and price are the unit prices times the quantity: 20 tablets at 35 satang give
      // "7.00".
      Put("visitdrug", {Text(unit), Int(v.VisitNo), Text(code), Int(qty), Money(cost * qty),
                        Money(sell * qty), Stamp(v.Day, stampSecond)});
    }
  }

  // The first code is the principal diagnosis "01"; later codes are "02" 80 times in 100, else
  // "04", and repeated codes are skipped.
  void PutDiag(const std::string& unit, const TVisit& v, int stampSecond, const std::string& doctor,
               const std::vector<std::string>& codes) {
    for (size_t k = 0; k < codes.size(); ++k) {
      bool repeated = false;
      for (size_t j = 0; j < k; ++j) repeated = repeated || codes[j] == codes[k];
      if (repeated) continue;
      Put("visitdiag", {Text(unit), Int(v.VisitNo), Text(codes[k]),
                        Text(k == 0          ? "01"
                             : R.Percent(80) ? "02"
                                             : "04"),
                        Text(doctor), Stamp(v.Day, stampSecond)});
    }
  }

  void WriteVisits() {
    static const char* kLots[] = {"A1234", "B0567", "C8890", "D2231", "E7745", "F3302"};
    const auto& schedule = EpiSchedule();
    // Each visit writes its visit row and then the rows of its kind, all under the same visit
    // number.
    for (const TVisit& v : Visits) {
      const TPerson& p = Persons[static_cast<size_t>(v.Person)];
      const std::string& unit = UnitCode(p);
      const int age = AgeYears(p, v.Day);
      // The visit ends 5 to 40 minutes after it starts; the end time also stamps every row of the
      // visit.
      const int end = v.Time + R.Range(5, 40) * 60;
      const std::string& user = R.Pick(Units[static_cast<size_t>(p.Unit)].Users);
      // Months since birth as days * 12 / 365: 100 days give 3.
      const int ageMonths = (v.Day - p.Birth) * 12 / 365;
      // Screening values.
      int weight = age < 1    ? 35 + ageMonths * 6
                   : age < 15 ? 90 + age * 30
                              : (p.Male ? 620 : 540) + R.Range(-120, 180);
      // Weight in tenths of a kilogram: a child of 10 weighs 90 + 300 = 390, written "39.0", then
      // shifted by up to 1 kg.
      weight += R.Range(-10, 10);
      // Height in tenths of a centimetre: a child of 10 is 750 + 600 = 1350, "135.0".
      const int height = age < 1    ? 500 + ageMonths * 20
                         : age < 15 ? 750 + age * 60
                                    : (p.Male ? 1680 : 1560) + R.Range(-80, 80);
      const bool adult = age >= 15;
      int sys = 105 + age / 2 + R.Range(-10, 25), dia = 65 + age / 5 + R.Range(-8, 15);
      // Patients with I10 have 15 and 8 more millimetres of mercury.
      if (std::find(p.Chronic.begin(), p.Chronic.end(), "I10") != p.Chronic.end()) {
        sys += 15;
        dia += 8;
      }
      // Children under 15 have no blood pressure; the empty text becomes NULL.
      std::string pressure = adult ? std::to_string(sys) + "/" + std::to_string(dia) : std::string();
      // 5 times in 1000 only the upper value and the slash are typed.
      if (adult && R.PerMille(5)) pressure = std::to_string(sys) + "/";  // typed half
      // Tenths of a degree: 30 in 100 general visits have fever, 37.5 to 39.2; others 36.0 to
      // 37.2.
      const int temperature = v.Kind == kGeneral && R.Percent(30) ? R.Range(375, 392) : R.Range(360, 372);
      std::string symptom;
      // Fixed symptoms by position in W.Symptoms, which needs at least 20 entries; general and
      // postnatal visits pick any.
      switch (v.Kind) {
        case kChronic: symptom = W.Symptoms[R.Percent(60) ? 6 : 7]; break;
        case kEpi:
        case kSchoolVaccine: symptom = W.Symptoms[8]; break;
        case kAnc: symptom = W.Symptoms[9]; break;
        case kFamilyPlanning: symptom = W.Symptoms[19]; break;
        default: symptom = R.Pick(W.Symptoms);
      }
      Put("visit", {Text(unit),
                    Int(v.VisitNo),
                    Text(unit),
                    Int(p.Pid),
                    Date(v.Day),
                    Text(TimeText(v.Time)),
                    Text(TimeText(end)),
                    Text(p.Right),
                    p.Right == "89" ? Null() : TextOrNull(p.IdCard),
                    Text(HospitalCode),
                    Text(unit),
                    Text(symptom),
                    TextOrNull(pressure),
                    Tenths(temperature),
                    Int(R.Range(64, 100) + (age < 5 ? 30 : 0)),
                    Int(R.Range(16, 24) + (age < 5 ? 10 : 0)),
                    Tenths(std::max(25, weight)),
                    Tenths(height),
                    Text(user),
                    Stamp(v.Day, end)});
      const std::string doctor = user;
      switch (v.Kind) {
        case kGeneral: {
          const TDiagnosis& d = R.Pick(GeneralDiagnoses());
          // 5 times in 1000 the diagnosis is a bare two-digit number instead of the code.
          std::vector<std::string> codes = {R.PerMille(5) ? Digits(R.Range(1, 21), 2) : std::string(d.Code)};
          // A second diagnosis 30 times in 100; PutDiag drops it when it repeats the first.
          if (R.Percent(30)) codes.push_back(R.Pick(GeneralDiagnoses()).Code);
          PutDiag(unit, v, end, doctor, codes);
          static const std::vector<int>* kPools[] = {&kColdDrugs, &kPainDrugs, &kSkinDrugs, &kChildDrugs,
                                                     &kElderDrugs};
          // Children under six always get the child pool, whatever the diagnosis.
          PutDrugs(unit, v, end, age < 6 ? kChildDrugs : *kPools[d.Drugs], R.Range(2, 6));
          break;
        }
        case kChronic: {
          std::vector<std::string> codes;
          // E11 is recorded as E11.9 on follow-up visits.
          for (const auto& c : p.Chronic) codes.push_back(c == "E11" ? "E11.9" : c);
          PutDiag(unit, v, end, doctor, codes);
          std::vector<int> pool;
          for (const auto& c : p.Chronic) {
            // Diabetes codes (E codes other than E78) use the diabetes pool, I10 the hypertension
            // pool, the rest the elder pool; a patient with several codes draws from all of
            // theirs.
            const auto& add = c[0] == 'E' && c != "E78" ? kDmDrugs : c == "I10" ? kHtDrugs : kElderDrugs;
            pool.insert(pool.end(), add.begin(), add.end());
          }
          PutDrugs(unit, v, end, pool, R.Range(3, 6));
          break;
        }
        case kEpi: {
          const TEpiStep& step = schedule[static_cast<size_t>(v.A)];
          PutDiag(unit, v, end, doctor, {"Z23", "Z00.1"});
          // Birth-day doses are recorded as given at the hospital.
          const bool atHospital = step.AgeDays == 0;
          for (const auto& code : step.Codes)
            Put("visitepi", {Text(unit), Int(v.VisitNo), Text(code), Text(unit), Int(p.Pid), Date(v.Day),
                             Text(kLots[R.Below(6)]), Date(v.Day + R.Range(90, 700)),
                             Text(atHospital ? HospitalCode : unit), Stamp(v.Day, end)});
          // An appointment for the next step's first vaccine, dated at its due age, 85 times in
          // 100 and never after the last step.
          if (static_cast<size_t>(v.A) + 1 < schedule.size() && R.Percent(85)) {
            const TEpiStep& next = schedule[static_cast<size_t>(v.A) + 1];
            Put("visitepiappoint", {Text(unit), Int(v.VisitNo), Text(next.Codes.front()), Text(unit),
                                    Int(p.Pid), Date(p.Birth + next.AgeDays), Stamp(v.Day, end)});
          }
          if (age < 6)
            Put("visitnutrition", {Text(unit), Int(v.VisitNo), Text(unit), Int(p.Pid),
                                   Tenths(std::max(25, weight)), Int(height / 10),
                                   Text(R.Percent(90)   ? "3"
                                        : R.Percent(50) ? "2"
                                                        : "4"),
                                   Stamp(v.Day, end)});
          if (R.Percent(25)) PutDrugs(unit, v, end, kChildDrugs, 1);
          break;
        }
        case kSchoolVaccine: {
          PutDiag(unit, v, end, doctor, {"Z23"});
          // Step 1 gives two vaccines, and 10 times in 100 a third; step 2 gives one, "DTS2" 80
          // times in 100.
          std::vector<std::string> codes = v.A == 1
                                               ? std::vector<std::string>{"DTS1", "OPVS1"}
                                               : std::vector<std::string>{R.Percent(80) ? "DTS2" : "DTS3"};
          if (v.A == 1 && R.Percent(10)) codes.push_back("OPV6");
          for (const auto& code : codes)
            Put("visitepi",
                {Text(unit), Int(v.VisitNo), Text(code), Text(unit), Int(p.Pid), Date(v.Day),
                 Text(kLots[R.Below(6)]), Date(v.Day + R.Range(90, 700)), Text(unit), Stamp(v.Day, end)});
          break;
        }
        case kAnc: {
          const TPregnancy& preg = Pregnancies[static_cast<size_t>(v.A)];
          // Completed weeks since the last period.
          const int weeks = (v.Day - preg.Lmp) / 7;
          PutDiag(unit, v, end, doctor, {"Z34.9"});
          PutDrugs(unit, v, end, kAncDrugs, R.Range(1, 3));
          // Each flag is "1" perMille times in 1000.
          auto flag = [&](int perMille) { return Text(R.PerMille(perMille) ? "1" : "0"); };
          // Fundus level is weeks / 4 - 2, at most 9, from week 12: week 20 gives 3; the weight
          // starts from at least 40 kg and gains 0.3 kg a week; the dental fields are filled only
          // at the first visit.
          Put("visitanc", {Text(unit),
                           Int(v.VisitNo),
                           Text(unit),
                           Int(p.Pid),
                           Int(preg.PregNo),
                           Int(weeks),
                           Int(v.B),
                           Tenths(std::max(400, weight) + weeks * 3),
                           Tenths(height),
                           Text(R.Percent(92) ? "0" : "1"),
                           Text(R.Percent(95) ? "0" : "1"),
                           weeks >= 12 ? Text(std::to_string(std::min(9, weeks / 4 - 2))) : Null(),
                           weeks >= 28 ? Text(std::to_string(R.Range(1, 3))) : Null(),
                           weeks >= 28 ? Text(std::to_string(R.Range(1, 2))) : Null(),
                           weeks >= 12 ? Int(R.Range(120, 160)) : Int(0),
                           flag(60),
                           flag(90),
                           flag(50),
                           flag(weeks >= 20 ? 700 : 0),
                           flag(10),
                           flag(80),
                           flag(5),
                           flag(30),
                           flag(60),
                           flag(5),
                           Text(v.B == 1 ? "1" : "0"),
                           Int(v.B == 1 ? R.Range(0, 4) : 0),
                           Text(v.B == 1 && R.Percent(20) ? "1" : "0"),
                           Text(v.B == 1 && R.Percent(30) ? "1" : "0"),
                           Stamp(v.Day, end)});
          // Blood tests at the first and fourth visits.
          if (v.B == 1 || v.B == 4) {
            // 98 in 100 results come from the first three entries, all "neg"; the rest from all
            // five, "pos" and empty included.
            static const char* kResults[] = {"neg", "neg", "neg", "pos", ""};
            Put("visitlabblood", {Text(unit), Int(v.VisitNo), Date(v.Day), Text(unit), Int(p.Pid),
                                  Text(kResults[R.Below(R.Percent(98) ? 3 : 5)]), Text(kResults[R.Below(3)]),
                                  Text(std::to_string(R.Range(30, 42))), Stamp(v.Day, end)});
          }
          // Tetanus doses at the first and second visits.
          if (v.B <= 2)
            Put("visitepi", {Text(unit), Int(v.VisitNo), Text(v.B == 1 ? "TT1" : "TT2"), Text(unit),
                             Int(p.Pid), Date(v.Day), Text(kLots[R.Below(6)]), Date(v.Day + R.Range(90, 700)),
                             Text(unit), Stamp(v.Day, end)});
          break;
        }
        case kMotherCare: {
          PutDiag(unit, v, end, doctor, {"Z39.2"});
          PutDrugs(unit, v, end, kAncDrugs, 1);
          // "1" for normal with the given chance in 100, else "2".
          auto normal = [&](int percent) { return Text(R.Percent(percent) ? "1" : "2"); };
          Put("visitancmothercare", {Text(unit), Int(v.VisitNo), Date(v.Day), Text(R.Percent(70) ? "1" : "2"),
                                     Text(R.Percent(95) ? "0" : "1"), Text(R.Percent(95) ? "0" : "1"),
                                     normal(95), normal(93), normal(96), normal(90), Stamp(v.Day, end)});
          break;
        }
        case kBabyCare: {
          PutDiag(unit, v, end, doctor, {"Z00.1"});
          // A screen is NULL 4 times in 100; otherwise "1" with the given chance, else "2".
          auto screen = [&](int percent) {
            return R.Percent(4) ? Null() : Text(R.Percent(percent) ? "1" : "2");
          };
          Put("visitbabycare",
              {Text(unit), Int(v.VisitNo), Date(v.Day), Text(R.Percent(70) ? "1" : "2"), screen(95),
               screen(92), screen(98), screen(97), screen(95), Stamp(v.Day, end)});
          Put("visitnutrition",
              {Text(unit), Int(v.VisitNo), Text(unit), Int(p.Pid), Tenths(std::max(25, weight)),
               Int(height / 10), Text("3"), Stamp(v.Day, end)});
          break;
        }
        case kFamilyPlanning: {
          // Indexed by the method, 1 to 5; entry 0 is never used.
          static const char* kFpDiag[] = {"", "Z30.4", "Z30.4", "Z30.1", "Z30.8", "Z30.0"};
          PutDiag(unit, v, end, doctor, {kFpDiag[v.A]});
          // The pill and the injection dispense medicines 33 and 34 through their first make.
          if (v.A <= 2) PutDrugs(unit, v, end, v.A == 1 ? std::vector<int>{33} : std::vector<int>{34}, 1);
          Put("visitfp", {Text(unit), Int(v.VisitNo), Text(unit), Int(p.Pid), Date(v.Day),
                          Text(std::to_string(v.A)), Stamp(v.Day, end)});
          break;
        }
      }
    }
  }

  // ---- the target catalogues

  void WriteTarget() {
    // The target catalogues go in one transaction of their own on the target connection; its batch
    // size is left as it was.
    TConnection& t = *Target;
    TConnection* const target = &t;
    t.SetBatching(true);
    try {
      Open(target, "serial", {"name", "serial_no"});
      Open(target, "sys_var", {"sys_name", "sys_value"});
      Open(target, "opdconfig",
           {"hospitalcode", "hospitalname", "hospitaltype", "chwpart", "amppart", "tmbpart", "address",
            "phone"});
      Open(target, "hospcode",
           {"hospcode", "name", "hosptype", "hospital_type_id", "chwpart", "amppart", "tmbpart", "moopart",
            "addrpart", "province_name"});
      Open(target, "thaiaddress", {"addressid", "name", "chwpart", "amppart", "tmbpart", "full_name"});
      Open(target, "spclty", {"spclty", "name", "oldcode", "hos_guid"});
      Open(target, "income", {"income", "name", "income_group"});
      Open(target, "pttype", {"pttype", "name", "pcode", "region_type", "hipdata_code", "isuse"});
      Open(target, "clinic", {"clinic", "name", "chronic", "icd10", "active", "hos_guid"});
      Open(target, "epi_vaccine",
           {"epi_vaccine_id", "epi_vaccine_name", "vaccine_code", "check_code", "age_min", "age_max",
            "vaccine_in_use", "combine_vaccine"});
      Open(target, "vaccine_combination", {"vaccine_code", "vaccine_combine_code"});
      Open(target, "wbc_vaccine", {"wbc_vaccine_id", "wbc_vaccine_name", "wbc_vaccine_code"});
      Open(target, "person_vaccine", {"person_vaccine_id", "vaccine_name", "vaccine_code"});
      Open(target, "student_vaccine", {"student_vaccine_id", "student_vaccine_name", "vaccine_code"});
      Open(target, "anc_service", {"anc_service_id", "anc_service_name", "anc_service_code"});
      Open(target, "person_duty", {"person_duty_id", "person_duty_name", "hcis_code"});
      Open(target, "person_behavior", {"person_behavior_id", "person_behavior_name"});
      Open(target, "person_behavior_value_list",
           {"person_behavior_value_list_id", "person_behavior_id", "person_behavior_value_list_name"});
      WriteTargetRows();
      // Counts are recorded and the last partial statements sent before the commit, so a failing
      // flush is rolled back too.
      FlushAll(Result.TargetRows);
      t.Commit();
    } catch (...) {
      // Pending rows are dropped, and rollback errors swallowed so the original exception is
      // rethrown.
      Out.clear();
      try {
        t.Rollback();
        t.SetBatching(false);
      } catch (...) {
      }
      throw;
    }
    t.SetBatching(false);
  }

  // Draws nothing from R: the rows depend only on the options, the second unit code and the word
  // lists.
  void WriteTargetRows() {
    static const char* kCounters[] = {"village_id",
                                      "house_id",
                                      "person_id",
                                      "PCU-HN",
                                      "family_id",
                                      "ovst_diag_id",
                                      "person_chronic_id",
                                      "village_school_id",
                                      "village_student_id",
                                      "village_student_vaccine_id",
                                      "village_student_vaccine_list_id",
                                      "village_student_screen_id",
                                      "village_store_id",
                                      "village_temple_id",
                                      "village_priest_id",
                                      "person_village_duty_id",
                                      "person_deformed_id",
                                      "person_deformed_detail_id",
                                      "person_behavior_list_id",
                                      "person_development_list_id",
                                      "person_epi_id",
                                      "person_epi_nutrition_id",
                                      "person_epi_vaccine_id",
                                      "person_epi_vaccine_list_id",
                                      "person_wbc_id",
                                      "person_wbc_post_care_id",
                                      "person_wbc_post_care_screen_id",
                                      "person_wbc_service_id",
                                      "person_wbc_vaccine_detail_id",
                                      "ovst_vaccine_id",
                                      "oapp_id",
                                      "person_anc_id",
                                      "person_anc_service_id",
                                      "person_anc_screen_id",
                                      "person_anc_lab_id",
                                      "person_anc_service_detail_id",
                                      "person_anc_preg_care_id",
                                      "person_anc_risk_id",
                                      "person_women_id",
                                      "person_women_service_id",
                                      "fp_number"};
    // Every counter starts at 0.
    for (const char* c : kCounters) Put("serial", {Text(c), Int(0)});
    Put("sys_var", {Text("hn_digit"), Text("7")});
    const std::string second = Result.SecondUnit;
    // The main unit is named after the first place name, the second unit after the second.
    const std::string unitName = W.UnitPrefix + W.PlaceNames[0];
    Put("opdconfig", {Text(Opt.Unit), Text(unitName), Text(W.HealthStation), Text("77"), Text("01"),
                      Text("04"), Text(W.Moo + "1 " + W.PlaceNames[0]), Text("032-600000")});
    Put("hospcode", {Text(Opt.Unit), Text(unitName), Text(W.HealthStation), Int(18), Text("77"), Text("01"),
                     Text("04"), Text("1"), Null(), Text(W.Province)});
    Put("hospcode", {Text(second), Text(W.UnitPrefix + W.PlaceNames[1]), Text(W.HealthStation), Int(18),
                     Text("77"), Text("02"), Text("01"), Text("1"), Null(), Text(W.Province)});
    Put("hospcode", {Text(HospitalCode), Text(W.Hospital), Text(W.HospitalType), Int(6), Text("77"),
                     Text("01"), Text("01"), Null(), Null(), Text(W.Province)});
    Put("hospcode", {Text(CommunityHospitalCode), Text(W.CommunityHospital), Text(W.CommunityHospitalType),
                     Int(7), Text("77"), Text("08"), Text("01"), Null(), Null(), Text(W.Province)});
    // Six sub-districts, "770101" to "770106", among them the main unit's "770104".
    for (int i = 0; i < 6; ++i) {
      const std::string id = "7701" + Two(i + 1);
      const std::string name = W.PlaceNames[static_cast<size_t>(i)];
      Put("thaiaddress", {Text(id), Text(name), Text("77"), Text("01"), Text(Two(i + 1)),
                          Text(name + " " + W.District + " " + W.Province)});
    }
    Put("thaiaddress", {Text("770201"), Text(W.PlaceNames[1]), Text("77"), Text("02"), Text("01"),
                        Text(W.PlaceNames[1] + " " + W.Province)});
    Put("spclty", {Text("97"), Text(W.Clinics[0].Name), Null(), Null()});
    Put("spclty", {Text("99"), Text(W.Occupations.back().Name), Null(), Null()});
    for (const auto& i : W.Incomes) Put("income", {Text(i.Code), Text(i.Name), Text(i.Code)});
    for (const auto& r : W.Rights)
      Put("pttype", {Text(r.Code), Text(r.Name), Text(r.Extra), r.Extra == "UC" ? Int(1) : Int(2),
                     Text(r.Extra), Text("Y")});
    for (const auto& c : W.TargetClinics)
      Put("clinic", {Text(c.Code), Text(c.Name), Text(c.Extra.empty() ? "N" : "Y"), TextOrNull(c.Extra),
                     Text("Y"), Null()});
    struct TVaccine {
      const char* Code;
      const char* Check;
      int Min, Max;
      bool InUse, Combined;
    };
    static const TVaccine kVaccines[] = {
        {"BCG", "BCG", 0, 1, true, false},     {"HBV1", "HBV1", 0, 1, true, false},
        {"HBV2", "HBV2", 1, 2, true, false},   {"HBV3", "HBV3", 6, 7, true, false},
        {"DTP1", "DTP1", 2, 3, true, false},   {"DTP2", "DTP2", 4, 5, true, false},
        {"DTP3", "DTP3", 6, 7, true, false},   {"DTP4", "DTP4", 18, 19, true, false},
        {"DTP5", "DTP5", 48, 60, true, false}, {"OPV1", "OPV1", 2, 3, true, false},
        {"OPV2", "OPV2", 4, 5, true, false},   {"OPV3", "OPV3", 6, 7, true, false},
        {"OPV4", "OPV4", 18, 19, true, false}, {"OPV5", "OPV5", 48, 60, true, false},
        {"IPV", "IPV", 4, 5, true, false},     {"MEAS", "MEAS", 9, 12, false, false},
        {"MMR", "MMR", 9, 12, true, false},    {"MMR2", "MMR2", 30, 36, true, false},
        {"JE1", "JE1", 12, 13, true, false},   {"JE2", "JE2", 13, 14, true, false},
        {"JE3", "JE3", 30, 36, true, false},   {"DHB1", "DTP1", 2, 3, true, true},
        {"DHB2", "DTP2", 4, 5, true, true},    {"DHB3", "DTP3", 6, 7, true, true}};
    // Vaccine ids run from 1 in table order; combined vaccines get a " (DTP-HB)" suffix and no row
    // combining them with themselves.
    int id = 0;
    for (const auto& v : kVaccines) {
      ++id;
      Put("epi_vaccine",
          {Int(id), Text(std::string(v.Code) + (v.Combined ? " (DTP-HB)" : "")), Text(v.Code), Text(v.Check),
           Int(v.Min), Int(v.Max), Text(v.InUse ? "Y" : "N"), Text(v.Combined ? "Y" : "N")});
      if (!v.Combined) Put("vaccine_combination", {Text(v.Code), Text(v.Code)});
    }
    // The combined vaccines list their parts instead.
    for (const auto& [combo, part] : std::vector<std::pair<const char*, const char*>>{
             {"DHB1", "DTP1"}, {"DHB1", "HBV2"}, {"DHB2", "DTP2"}, {"DHB2", "HBV3"}, {"DHB3", "DTP3"}})
      Put("vaccine_combination", {Text(combo), Text(part)});
    static const char* kWbc[] = {"BCG",  "HBV1", "HBV2", "HBV3", "DTP1", "DTP2",
                                 "DTP3", "OPV1", "OPV2", "OPV3", "MEAS", "MMR"};
    for (int i = 0; i < 12; ++i) Put("wbc_vaccine", {Int(i + 1), Text(kWbc[i]), Text(kWbc[i])});
    static const char* kPersonVaccines[] = {"BCG",  "HBV1", "HBV2", "HBV3", "DTP1", "DTP2", "DTP3",
                                            "DTP4", "DTP5", "OPV1", "OPV2", "OPV3", "OPV4", "OPV5",
                                            "IPV",  "MEAS", "MMR",  "MMR2", "JE1",  "JE2",  "JE3",
                                            "TT1",  "TT2",  "TT3",  "DTS1", "DTS2", "OPVS1"};
    id = 0;
    // The comma operator raises id before the row is put, so ids start at 1.
    for (const char* v : kPersonVaccines) ++id, Put("person_vaccine", {Int(id), Text(v), Text(v)});
    static const char* kStudent[] = {"DTS1", "DTS2", "DTS3", "DTS4", "OPVS1", "OPVS2", "OPVS3", "OPV6"};
    for (int i = 0; i < 8; ++i) Put("student_vaccine", {Int(i + 1), Text(kStudent[i]), Text(kStudent[i])});
    id = 0;
    for (const auto& a : W.AncServices) ++id, Put("anc_service", {Int(id), Text(a.Name), Text(a.Code)});
    id = 0;
    for (const auto& d : W.Duties) ++id, Put("person_duty", {Int(id), Text(d.Name), Text(d.Code)});
    for (const auto& b : W.Behaviours) {
      // The behaviour code must be a number; std::stoi throws otherwise.
      const int behaviour = std::stoi(b.Code);
      Put("person_behavior", {Int(behaviour), Text(b.Name)});
      for (size_t k = 0; k < W.BehaviourValues.size(); ++k)
        Put("person_behavior_value_list",
            {Int((behaviour - 1) * 5 + static_cast<int>(k) + 1), Int(behaviour), Text(W.BehaviourValues[k])});
    }
  }
};

}  // namespace

// The source tables checked for emptiness, the same ones OpenSourceTables opens.
const std::vector<std::string>& SampleSourceTables() {
  static const std::vector<std::string> t = {"village",         "house",
                                             "person",          "user",
                                             "cclinic",         "coccupa",
                                             "cdrug",           "cschoolclass",
                                             "visit",           "visitdiag",
                                             "visitdrug",       "visitepi",
                                             "visitepiappoint", "visitnutrition",
                                             "visitbabycare",   "studenthealthnutrition",
                                             "villageschool",   "personstudent",
                                             "villagebusiness", "villagetemple",
                                             "persontemplemem", "persontype",
                                             "personunable",    "personunable1type",
                                             "personbehavior",  "persongrow",
                                             "personchronic",   "persondeath",
                                             "visitanc",        "visitancpregnancy",
                                             "visitancdeliver", "visitancdeliverchild",
                                             "visitlabblood",   "visitancmothercare",
                                             "visitancrisk",    "women",
                                             "visitfp"};
  return t;
}

// The target tables checked for emptiness, the same ones WriteTarget opens.
const std::vector<std::string>& SampleTargetTables() {
  static const std::vector<std::string> t = {"serial",
                                             "sys_var",
                                             "opdconfig",
                                             "hospcode",
                                             "thaiaddress",
                                             "spclty",
                                             "income",
                                             "pttype",
                                             "clinic",
                                             "epi_vaccine",
                                             "vaccine_combination",
                                             "wbc_vaccine",
                                             "person_vaccine",
                                             "student_vaccine",
                                             "anc_service",
                                             "person_duty",
                                             "person_behavior",
                                             "person_behavior_value_list"};
  return t;
}

// Five digits other than "99999" give the next number, still five digits: "07713" gives "07714";
// any other code gives "07713", so the result always differs from the main code.
std::string SecondUnitCode(const std::string& unit) {
  if (unit.size() == 5 && unit.find_first_not_of("0123456789") == std::string::npos && unit != "99999")
    return Digits(std::stoi(unit) + 1, 5);
  return unit == "07713" ? "07714" : "07713";
}

// Either connection may be null; with both null the options are checked and only the second unit
// code is returned.
TSampleResult GenerateSampleUnit(TConnection* source, TConnection* target, const TSampleOptions& options) {
  TGenerator g(source, target, options);
  return g.Run();
}

// Source rows only, handed to the sink; no database is touched and no target catalogues are made.
TSampleResult GenerateSampleRows(const TSampleOptions& options, const TSampleRowSink& sink) {
  if (!sink) throw EDatabaseError("the sample rows need a receiver");
  TGenerator g(nullptr, nullptr, options, sink);
  return g.Run();
}

}  // namespace jz
