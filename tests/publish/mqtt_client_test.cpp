// The MQTT client against a real broker where its own writing meets the
// library's: QoS 0 messages written in batches past a socket the broker has
// stopped reading, a QoS 1 message the library writes after them, and a
// broker that takes nothing for two keep-alives.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "publish/mqtt_client.h"
#include "support/broker.h"
#include "support/files.h"
#include "support/process.h"

namespace {

using rt::BrokerFailure;
using rt::MqttClient;
using testing_broker::Broker;
using testing_files::TempDir;
using Clock = std::chrono::steady_clock;

rt::ConnectOptions options_for(const Broker& broker, const std::string& id) {
  rt::ConnectOptions o;
  o.address.host = "127.0.0.1";
  o.address.port = broker.port();
  o.client_id = id;
  return o;
}

// A payload that says its number and is long enough to fill sockets soon.
std::string payload(int n) { return std::to_string(n) + ":" + std::string(64 * 1024, static_cast<char>('a' + n % 26)); }

// Publishes 64 KiB messages on t/n until the socket takes no more (the
// broker paused); returns how many.
int fill_until_refused(MqttClient& client) {
  int n = 0;
  while (!client.want_write() && n < 600) {
    EXPECT_EQ(client.publish("t/n", payload(n), 0, false), MqttClient::Sent::Ok);
    ++n;
  }
  EXPECT_TRUE(client.want_write()) << "the socket took " << n << " messages of 64 KiB";
  return n;
}

TEST(MqttClient, messages_arrive_whole_and_in_order_past_a_socket_the_broker_stopped_reading) {
  TempDir dir;
  Broker broker(dir.path());
  std::vector<std::pair<std::string, std::string>> got;
  MqttClient reader([&](std::string_view topic, std::string_view text) { got.emplace_back(topic, text); });
  MqttClient writer;
  BrokerFailure failure;
  ASSERT_TRUE(reader.connect(options_for(broker, "reader"), &failure)) << failure.reason;
  ASSERT_TRUE(reader.subscribe("t/#", 1));
  ASSERT_TRUE(writer.connect(options_for(broker, "writer"), &failure)) << failure.reason;

  broker.pause();
  const int n = fill_until_refused(writer);
  // The library's own message (QoS 1) and one more after it, while the
  // batch still waits.
  EXPECT_EQ(writer.publish("t/last", "qos 1", 1, false), MqttClient::Sent::Ok);
  EXPECT_EQ(writer.publish("t/after", "qos 0", 0, false), MqttClient::Sent::Ok);
  broker.resume();

  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (got.size() < static_cast<size_t>(n) + 2 && Clock::now() < deadline) {
    ASSERT_TRUE(writer.service(5, &failure)) << failure.reason;
    ASSERT_TRUE(reader.service(5, &failure)) << failure.reason;
  }
  ASSERT_EQ(got.size(), static_cast<size_t>(n) + 2);
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(got[static_cast<size_t>(i)].first, "t/n");
    EXPECT_TRUE(got[static_cast<size_t>(i)].second == payload(i)) << "message " << i << " is not the one sent";
  }
  EXPECT_EQ(got[static_cast<size_t>(n)], std::make_pair(std::string("t/last"), std::string("qos 1")));
  EXPECT_EQ(got[static_cast<size_t>(n) + 1], std::make_pair(std::string("t/after"), std::string("qos 0")));
  EXPECT_TRUE(writer.disconnect(2000));
}

TEST(MqttClient, a_broker_that_takes_nothing_for_two_keep_alives_is_lost) {
  TempDir dir;
  Broker broker(dir.path());
  MqttClient writer;
  BrokerFailure failure;
  rt::ConnectOptions o = options_for(broker, "writer");
  o.keepalive_s = 5;
  ASSERT_TRUE(writer.connect(o, &failure)) << failure.reason;
  broker.pause();
  fill_until_refused(writer);
  const auto from = Clock::now();
  while (writer.service(50, &failure) && Clock::now() - from < std::chrono::seconds(60)) {
  }
  const double waited = std::chrono::duration<double>(Clock::now() - from).count();
  EXPECT_EQ(failure.kind, BrokerFailure::Kind::Lost);
  EXPECT_NE(failure.reason.find("stopped answering"), std::string::npos) << failure.reason;
  EXPECT_GE(waited, 8.0);
  EXPECT_LT(waited, 20.0);  // two keep-alives, with room for a loaded machine
  EXPECT_FALSE(writer.connected());
  broker.resume();
}

}  // namespace
