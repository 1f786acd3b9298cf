// The steps of a run, in their fixed order: one table that the run, the command line, the
// window, the summary and the report all read. Users see a step's caption and title; the
// routine names are for developers.
#pragma once

#include <string>
#include <vector>

namespace jz {

class TJHCISConvertForm;

// One importer that a step runs.
struct TStepImporter {
  const char* Routine;  // the member function's name
  const char* Title;    // what users see, e.g. "Drug and supply items"
  void (TJHCISConvertForm::*Run)();
};

struct TRunStep {
  const char* StepName;                  // the command line's name for --steps, e.g. "visit"
  const char* BoxName;                   // the option box that runs it, e.g. "VisitCheck"
  const char* Title;                     // English title, e.g. "Visits"
  std::vector<TStepImporter> Importers;  // in the order the step runs them
  // The Thai caption of the step's option box.
  std::string Caption() const;
};

const std::vector<TRunStep>& RunSteps();
// The step with this command-line name; nullptr when there is none.
const TRunStep* FindRunStep(const std::string& stepName);
// The English title of an importer by its routine name (the routine name itself when unknown).
std::string ImporterTitle(const std::string& routine);

}  // namespace jz
