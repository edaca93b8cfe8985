#include "_WorkLoadSchemas.h"

#include "_WorkLoadSources.h"
#include "core/schema/DBSchema.h"
#include "manufacturing/_ManufacturingSchemas.h"

#include <utility>

namespace Zavora {

void RegisterWorkLoadSchemas(TDBFieldSchema& AReg) {
  // A source table is declared whole before the workload columns join it, also in a
  // program that runs without the module the table belongs to.
  RegisterManufacturingSchemas(AReg);
  constexpr auto R = TFieldType::ftReference, D = TFieldType::ftDateTime, S = TFieldType::ftString, B = TFieldType::ftBlob,
                 F = TFieldType::ftFloat;

  auto& Calc = AReg.AddSchema("workload_workloadcalctype");
  if (Calc.HasField("descr")) return;
  Calc.SetCaption("Auslastungsberechnungen");
  Calc.AddField("descr", S).Caption("Bezeichnung");
  Calc.AddField("scriptconstname", S).Caption("Skript-Konstante");
  Calc.AddField("calcscriptdata", B).Caption("Skript");
  Calc.SetDisplayFields({"descr"});
  Calc.SetDefaultOrder("id");
  Calc.AddIndex({"globalrecuid"});

  auto& T = AReg.AddSchema("workload_workloadtype");
  T.SetCaption("Auslastungsarten");
  T.AddField("descr", S).Caption("Bezeichnung");
  T.AddField("scriptconstname", S).Caption("Skript-Konstante");
  T.SetDisplayFields({"descr"});
  T.SetDefaultOrder("id");

  auto& W = AReg.AddSchema("workload_workload");
  W.SetCaption("Auslastung");
  W.AddField("uniqueident", S).Caption("Kennung");
  W.AddField("workloadtypeid", R).Reference("workload_workloadtype", "descr").Caption("Auslastungsart");
  W.AddField("startdate", D).Caption("Beginn");
  W.AddField("duedate", D).Caption("Fällig");
  W.AddField("duration", F).Caption("Dauer");
  W.AddField("workloadcalctypeid", R).Reference("workload_workloadcalctype", "descr").Caption("Berechnung");
  W.AddField("finishdate", D).Caption("Erledigt");
  W.AddField("timespent", F).Caption("Aufgewendet");
  // One tie column per kind of source; rows are found again through it.
  for (const auto& Kind : WorkLoadSourceKinds()) {
    W.AddField(Kind.StorageField, R).Reference(Kind.Schema, Kind.DisplayField).Caption(Kind.Caption);
    W.AddIndex({Kind.StorageField});
  }
  W.SetDefaultOrder("startdate");
  W.AddIndex({"workloadtypeid"});

  for (const auto& Kind : WorkLoadSourceKinds()) {
    auto& Src = AReg.AddSchema(Kind.Schema);
    if (Src.HasField("workloadcalctypeuid")) continue;
    Src.AddField("workloadcalctypeuid", S).Caption("Auslastungsberechnung");
    // Cleared by every change of the row, set again once its workload was calculated.
    Src.AddField("workloadcalcvalid", TFieldType::ftBoolean).Caption("Auslastung berechnet");
  }
}

} // namespace Zavora
