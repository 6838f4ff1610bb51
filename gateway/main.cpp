// kr370-gateway: polls KR-370 devices on serial lines and Modbus TCP and
// publishes them to MQTT, Prometheus and daily archive files.

#include "gateway/program.h"

int main(int argc, char** argv) {
    return gateway::GatewayMain(argc, argv, gateway::ModbusLinkFactory());
}
