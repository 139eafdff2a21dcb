#include "tests/support/ReplyDocuments.h"

#include "service/commands/ProgramInformation.h"

#include <utility>
#include <vector>

using namespace ProgramDeactivatorSDK;
using Velmora::Json;

namespace Sorvane::Testing {

Json BuildFullProgramInformation(ProgramDeactivator& deactivator) {
  struct DocumentForm final : ProgramDeactivator::FullProgramInformationForm {
    void Begin(std::size_t programs) override { programList.get_ref<Json::array_t&>().reserve(programs); }
    void Item(const ProgramItem& item) override { program.programItem = Json(item); }
    void Entries(const std::vector<ProgramEntry>& entries) override {
      program.programEntries = Json::array();
      program.programEntries.get_ref<Json::array_t&>().reserve(entries.size());
      for (const ProgramEntry& entry : entries) {
        program.programEntries.push_back(Json(entry));
      }
    }
    void Details(const ProgramDetails& details) override {
      program.programDetails = Json(details);
      programList.push_back(Velmora::ToJson(std::move(program)));
      program = {};
    }
    void End(const ProgramDeactivatorStatus& status) override {
      result["programList"] = std::move(programList);
      result["status"] = Json(status);
    }
    Velmora::ProgramInformation program;
    Json programList = Json::array();
    Json result = Json::object();
  } form;
  deactivator.ReadFullProgramInformation(form);
  return std::move(form.result);
}

}  // namespace Sorvane::Testing

namespace Velmora {

void to_json(Json& json, const ProgramStatusDocument& status) {
  Json inner = Json::object();
  inner["programID"] = status.programID;
  inner["state"] = status.state;
  inner["subState"] = status.subState;
  json = Json::object();
  json["programStatus"] = std::move(inner);
  json["fullProgramInfo"] = status.fullProgramInfo;
}

}  // namespace Velmora
