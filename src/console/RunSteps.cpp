/*
 * Holds the fixed table of run steps and the lookups over it. Each step pairs a short step name
 * (such as "person") with the name of its option box, a title and one or more importers, and each
 * importer names a form routine, gives its title and points at the member function that runs it.
 * The lookups scan the table in its listed order and return the first match.
 */
#include "console/RunSteps.h"

#include "console/ConsoleView.h"
#include "console/JHCISConvertU.h"

namespace jz {

using F = TJHCISConvertForm;

// The table is a function-local static, built once on the first call and returned by reference, so
// the references and the pointers that FindRunStep hands out stay valid for the rest of the
// program.
const std::vector<TRunStep>& RunSteps() {
  static const std::vector<TRunStep> steps = {
      {"basic",
       "BasicDataCheckBox",
       "Basic data",
       {{"ImportBasicData", "Clinics, occupations, users and doctors", &F::ImportBasicData}}},
      {"visit",
       "VisitCheck",
       "Visits",
       {{"ImportDrugItems", "Drug and supply items", &F::ImportDrugItems},
        {"ImportVisits", "Visits, diagnoses, dispensing and screening", &F::ImportVisits}}},
      {"village", "VillageCheckBox", "Villages", {{"ImportVillages", "Villages", &F::ImportVillages}}},
      {"house", "HouseCheckBox", "Houses", {{"ImportHouses", "Houses", &F::ImportHouses}}},
      {"person", "PersonCheckBox", "Persons", {{"ImportPersons", "Persons and patients", &F::ImportPersons}}},
      {"store", "StoreCheckBox", "Stores", {{"ImportStores", "Stores", &F::ImportStores}}},
      {"family", "FamilyNoCheck", "Families", {{"SyncFamilies", "Families", &F::SyncFamilies}}},
      {"chronic",
       "CheckChronic",
       "Chronic diseases",
       {{"ImportChronicDiseases", "Chronic diseases", &F::ImportChronicDiseases}}},
      {"school",
       "SchoolCheckBox",
       "Schools and students",
       {{"ImportSchools", "Schools and students", &F::ImportSchools}}},
      {"duty",
       "PersonVillageDutyCheck",
       "Community roles",
       {{"ImportVillageDuties", "Community roles", &F::ImportVillageDuties}}},
      {"deformed",
       "PersonDeformedCheck",
       "Disabilities",
       {{"ImportDisabilities", "Disabilities", &F::ImportDisabilities}}},
      {"temple",
       "TempleCheckBox",
       "Temples and priests",
       {{"ImportTemples", "Temples and priests", &F::ImportTemples}}},
      {"anc",
       "ANCCheck",
       "Antenatal care and births",
       {{"ImportAntenatalCare", "Antenatal care, labour and mother care", &F::ImportAntenatalCare}}},
      {"wbc",
       "WBCCheck",
       "Well-baby care",
       {{"ImportWellBabyCare", "Well-baby care and births", &F::ImportWellBabyCare}}},
      {"women",
       "WomenCheck",
       "Women and family planning",
       {{"ImportWomen", "Women", &F::ImportWomen},
        {"ImportFamilyPlanning", "Family planning", &F::ImportFamilyPlanning}}},
      {"behavior",
       "PersonBehaviorCheck",
       "Health behaviour",
       {{"ImportBehaviours", "Health behaviour", &F::ImportBehaviours}}},
      {"epi",
       "EPICheck",
       "Immunisation",
       {{"ImportImmunisation", "Immunisation", &F::ImportImmunisation},
        {"ImportEpiAppointments", "Immunisation appointments", &F::ImportEpiAppointments},
        {"cxButton2Click", "Immunisation coverage summary", &F::cxButton2Click}}},
      {"death", "DeathCheckBox", "Deaths", {{"ImportDeaths", "Deaths", &F::ImportDeaths}}},
      {"develop",
       "DevelopCheck",
       "Child development",
       {{"ImportDevelopment", "Child development", &F::ImportDevelopment}}},
      {"risk",
       "PersonRiskCheck",
       "Pregnancy risks",
       {{"ImportPregnancyRisks", "Pregnancy risks", &F::ImportPregnancyRisks}}},
  };
  return steps;
}

std::string TRunStep::Caption() const {
  // The option box whose Name equals this step's BoxName supplies the caption; the first such box
  // wins.
  for (const TOptionBox& b : OptionBoxes())
    if (BoxName == std::string(b.Name)) return b.Caption;
  // No box of that name: the step's own title stands in as its caption.
  return Title;
}

const TRunStep* FindRunStep(const std::string& stepName) {
  // An exact, case-sensitive match on the step name: "Person" finds nothing, "person" finds the
  // Persons step.
  for (const TRunStep& s : RunSteps())
    if (stepName == s.StepName) return &s;
  // An unknown name gives nullptr, so callers must check the result before using it.
  return nullptr;
}

std::string ImporterTitle(const std::string& routine) {
  // Every importer of every step is searched, in table order, and the first with this routine
  // gives its title.
  for (const TRunStep& s : RunSteps())
    for (const TStepImporter& i : s.Importers)
      if (routine == i.Routine) return i.Title;
  // An unknown routine comes back as its own name, so a caller always has some text to show.
  return routine;
}

}  // namespace jz
