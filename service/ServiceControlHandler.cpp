#include "service/ServiceControlHandler.h"

namespace Sorvane::ServiceHost {

std::uint32_t HandleServiceControl(std::uint32_t control, ServiceStatusReporter& status,
                                   const std::function<void()>& requestStop) {
  switch (control) {
    case kServiceControlStop:
    case kServiceControlPreshutdown:
      status.Report(kServiceStopPending, 0, static_cast<std::uint32_t>(kStopPacing.waitHint.count()));
      requestStop();
      return kControlHandled;
    case kServiceControlInterrogate:
      status.ReportCurrentState(0, 0);
      return kControlHandled;
    default:
      status.ReportCurrentState(0, 0);
      return kControlNotImplemented;
  }
}

}  // namespace Sorvane::ServiceHost
