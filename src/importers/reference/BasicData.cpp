// Basic data: the source's clinics (cclinic into spclty), occupations (coccupa into occupation)
// and user accounts, each of which becomes a login account (opduser) and a doctor (doctor).
// Every source row is brought across, whatever unit it belongs to.
#include "console/JHCISConvertU.h"
#include "gateway/RowHelpers.h"
#include "importers/reference/EncryptPassword.h"

namespace jz {

void TJHCISConvertForm::ImportBasicData() {
  auto text = [&](const char* column) { return TValue(JHCISQuery1[column].AsString()); };

  // Clinics. The clinic codes 97 and 99 belong to the target system and survive clearing.
  JHCISQuery1.Open("SELECT * FROM cclinic  ");
  Log("Importing... Clinic ");
  ClearOldData({"delete from spclty where spclty not in (\"97\",\"99\") "});
  ForEachRow(JHCISQuery1, TProgressForm::Cursor, TErrorForm::Unguarded, [&](int) {
    if (FindOrAppend(fcds, "select * from spclty where oldcode = ?", {text("cliniccode")}))
      fcds["spclty"] = TValue(NextFreeCode("spclty", "spclty", 2, "01", ""));
    fcds["name"] = text("clinicdesc");
    fcds["oldcode"] = text("cliniccode");
    fcds.Post();
  });

  // Occupations, under their source codes.
  JHCISQuery1.Open("SELECT * FROM coccupa  ");
  Log("Importing... Occupation ");
  ClearOldData({"delete from occupation "});
  ForEachRow(JHCISQuery1, TProgressForm::Cursor, TErrorForm::Unguarded, [&](int) {
    if (FindOrAppend(fcds, "select * from occupation where occupation = ?", {text("occupacode")}))
      fcds["occupation"] = text("occupacode");
    fcds["name"] = text("occupaname");
    fcds["code506"] = text("occupacode506");
    fcds.Post();
  });

  // Users: a login account and a doctor each.
  JHCISQuery1.Open("SELECT * FROM `user`  ");
  Log("Importing... User + Doctor");
  if (IsOptionChecked("ClearOldDataCheck")) {
    Guarded([&] {
      QueryPacket("delete from opduser ");
      QueryPacket("delete from doctor ");
    });
  }
  ForEachRow(JHCISQuery1, TProgressForm::Cursor, TErrorForm::Unguarded, [&](int) {
    const std::string fullName = JHCISQuery1["fullname"].AsString();
    FindOrAppend(fcds, "select * from opduser where loginname = ?", {text("username")});
    fcds["accessright"] = TValue(fullName == "Administrator" ? "[][ADMIN]" : "[]");
    fcds["loginname"] = text("username");
    fcds["name"] = TValue(fullName);
    fcds["password"] = TValue(EncryptPassword(JHCISQuery1["password"].AsString()));
    fcds.Post();

    // Other tables refer to a doctor by code, so a doctor already in the target keeps it;
    // only a new doctor gets the next code above the highest in use.
    if (FindOrAppend(fcds2, "select * from doctor where name = ?", {TValue(fullName)}))
      fcds2["code"] = TValue(PadLeftZeros(
          QueryValue("select IF (max(code) is null,1,max(code)+1) as cc from doctor").AsText(), 4));
    fcds2["name"] = TValue(fullName);
    fcds2["jobposition"] = text("officerposition");
    fcds2["active"] = TValue("Y");
    fcds2.Post();
  });
  RunIgnoringErrors("update opduser set pcu_user=\"Y\"");
  fcds.Close();
  JHCISQuery1.Close();
  fcds2.Close();
}

}  // namespace jz
