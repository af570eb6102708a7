// The jog window against the simulated information server, in process: the configuration is
// confirmed, the simulated angles are read and shown, and a press of "Right" moves the simulated
// telescope and both guider probes by the step turned through the position angle.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>

#include "SimDelegate.h"
#include "SimTelescope.h"
#include "TCPIP_Server.h"
#include "test_status_support.h"
#include "ytime.h"

namespace {

constexpr double kDegPerRad = 57.29577951308232;

// A simulated server on 127.0.0.1 with a port of its own. The clock stands still, so the mount
// does not track between two looks and any change comes from the commands alone.
class SimServer {
public:
  SimServer()
      : telescope(SimTelescope::defaultSite(), [] { return 1.7e9; }), delegate(telescope),
        server(std::make_shared<TCPIP_Server>(0, &delegate, "127.0.0.1")) {
    started = server->start() == 0;
  }
  ~SimServer() {
    telescope.requestStop();
    server->stop();
    server->waitForWorkers(std::chrono::seconds(3));
  }
  int port() const { return server->port(); }

  SimTelescope telescope;
  SimDelegate delegate;
  std::shared_ptr<TCPIP_Server> server;
  bool started = false;
};

} // namespace

using EndToEnd = JogFixture;

TEST_F(EndToEnd, RightMovesTheSimulatedTelescopeByTheRotatedStep) {
  SimServer sim;
  ASSERT_TRUE(sim.started);

  // The observer's configuration: the defaults, with the simulator's address.
  confirm("127.0.0.1", sim.port(), -120.0, -1, +1);
  ASSERT_TRUE(notices->all().empty()) << notices->all()[0].message;
  const SimTelescope::Pointing before = sim.telescope.pointing();
  // The readouts are the simulated angles in whole degrees.
  EXPECT_EQ(app->controls().edit_elev->text().toStdString(),
            QString::number(std::floor(before.elevation + 0.5), 'f', 0).toStdString());
  EXPECT_EQ(app->controls().edit_para->text().toStdString(),
            QString::number(std::floor(before.parallactic + 0.5), 'f', 0).toStdString());
  EXPECT_NEAR(app->elevation(), before.elevation, 1e-4);
  EXPECT_NEAR(app->parallactic(), before.parallactic, 1e-4);
  const SimTelescope::Probe probe1 = sim.telescope.probe(1);
  const SimTelescope::Probe probe2 = sim.telescope.probe(2);

  const long commandsBefore = sim.delegate.commands();
  app->action_move(app->controls().button_right);
  // telel, telpa, the drag and the offset.
  ASSERT_TRUE(AppFixture::waitFor([&] { return sim.delegate.commands() >= commandsBefore + 4; }));
  const SimTelescope::Pointing after = sim.telescope.pointing();

  // The step the press should have made, turned by the position angle it read.
  double az = 0, el = 0;
  YrotateOffset(&az, &el, 0.1 * app->configuration().parity, 0.0, app->positionAngle());
  // Offsets travel with two decimals; the simulator takes them in arcseconds.
  const double movedEl = (after.elevation - before.elevation) * 3600.0;
  double dAz = after.azimuth - before.azimuth;
  if (dAz > 180) dAz -= 360;
  if (dAz < -180) dAz += 360;
  const double movedAz = dAz * 3600.0 * std::cos(after.elevation / kDegPerRad);
  EXPECT_NEAR(movedEl, el, 0.0051);
  EXPECT_NEAR(movedAz, az, 0.0051);
  EXPECT_GT(std::hypot(movedAz, movedEl), 0.09); // it did move, by about one step

  // Both probes were dragged, by the same amount.
  const SimTelescope::Probe moved1 = sim.telescope.probe(1);
  const SimTelescope::Probe moved2 = sim.telescope.probe(2);
  EXPECT_GT(std::hypot(moved1.x - probe1.x, moved1.y - probe1.y), 0.0);
  EXPECT_NEAR(moved1.x - probe1.x, moved2.x - probe2.x, 1e-9);
  EXPECT_NEAR(moved1.y - probe1.y, moved2.y - probe2.y, 1e-9);

  // A second update reads the moved telescope.
  update();
  EXPECT_NEAR(app->elevation(), after.elevation, 1e-4);
  EXPECT_TRUE(notices->all().empty());
  // "Confirm moves" is on at first. The simulator's clock stands still, so the step never
  // settles: its waits run out and say so, which is worth a log line but no notice.
  // Both waits run their whole 2 s here: give them room on a loaded machine.
  EXPECT_TRUE(
      AppFixture::waitFor([&] { return logLinesWith("parity +1; offset az ") == 1; }, 15000))
      << logLinesWith("skyjogger: move");
  EXPECT_EQ(logLinesWith("; ok, still moving when the wait ended; total az "), 1)
      << testenv::readFile(appLog->logfile());
  EXPECT_TRUE(notices->all().empty());
  quit(); // ends the hold and closes the connection before the simulator goes
}
