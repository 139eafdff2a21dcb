#include "service/host/ServiceControlHandler.h"

namespace Sorvane::ServiceHost {

std::uint32_t HandleServiceControl(std::uint32_t control, ServiceStatusReporter& status,
                                   const std::function<void()>& requestStop) {
  switch (control) {
    case kServiceControlStop:
    case kServiceControlPreshutdown:
      // While the start finishes the service accepts no control, and the service manager sends
      // none; one that comes all the same would stop a start that cannot be broken off.
      if (!status.AcceptsStop()) return kControlNotImplemented;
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
