// The MQTT client against a real broker where its own writing meets the
// library's: QoS 0 messages written in batches past a socket the broker has
// stopped reading, a QoS 1 message the library writes after them, and a
// broker that takes nothing for two keep-alives; a retained message.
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
  const std::string retained(200, 'k');  // a remaining length of two bytes, the first 0x80 + ...
  EXPECT_EQ(writer.publish("kept", retained, 0, true), MqttClient::Sent::Ok);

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

  // The retained message, for a client that comes later.
  std::string kept;
  MqttClient late([&](std::string_view, std::string_view text) { kept = text; });
  ASSERT_TRUE(late.connect(options_for(broker, "late"), &failure)) << failure.reason;
  ASSERT_TRUE(late.subscribe("kept", 0));
  const auto until = Clock::now() + std::chrono::seconds(10);
  while (kept.empty() && Clock::now() < until && late.service(10, &failure)) {
  }
  EXPECT_EQ(kept, retained);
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
  // Kept full: whatever the socket takes is followed by more.
  const auto from = Clock::now();
  while (Clock::now() - from < std::chrono::seconds(60)) {
    if (!writer.want_write()) writer.publish("t/n", payload(0), 0, false);
    if (!writer.service(50, &failure)) break;
  }
  const double waited = std::chrono::duration<double>(Clock::now() - from).count();
  EXPECT_EQ(failure.kind, BrokerFailure::Kind::Lost);
  EXPECT_NE(failure.reason.find("stopped answering"), std::string::npos) << failure.reason;
  EXPECT_GE(waited, 8.0);
  EXPECT_LT(waited, 20.0);  // two keep-alives, with room for a loaded machine
  EXPECT_FALSE(writer.connected());
  broker.resume();
}

// The whole packet counts: 1 byte of type, 2 of remaining length, then 2 +
// 1 of topic, 1 of properties and the payload.
TEST(MqttClient, a_message_beyond_the_brokers_maximum_packet_size_is_refused_unsent) {
  TempDir dir;
  Broker broker(dir.path(), {.max_packet_size = 400});
  std::vector<std::string> got;
  MqttClient reader([&](std::string_view, std::string_view text) { got.emplace_back(text); });
  MqttClient writer;
  BrokerFailure failure;
  ASSERT_TRUE(reader.connect(options_for(broker, "reader"), &failure)) << failure.reason;
  ASSERT_TRUE(reader.subscribe("t", 0));
  ASSERT_TRUE(writer.connect(options_for(broker, "writer"), &failure)) << failure.reason;
  ASSERT_EQ(writer.broker_max_packet(), 400u);
  EXPECT_EQ(writer.publish("t", std::string(394, 'x'), 0, false), MqttClient::Sent::TooLarge);
  EXPECT_EQ(writer.publish("t", std::string(393, 'y'), 0, false), MqttClient::Sent::Ok);
  const auto until = Clock::now() + std::chrono::seconds(10);
  while (got.empty() && Clock::now() < until) {
    ASSERT_TRUE(writer.service(5, &failure)) << failure.reason;
    ASSERT_TRUE(reader.service(5, &failure)) << failure.reason;
  }
  EXPECT_EQ(got, std::vector<std::string>{std::string(393, 'y')});
}

}  // namespace
