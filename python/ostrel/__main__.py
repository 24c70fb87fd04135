"""python3 -m ostrel info|health [--board N]: what the ostrel tool's commands of the same names
print, from Python."""

import argparse
import sys

import ostrel


def _tx_firmware_version(module):
    # The module reads the TX chips' versions only once bring-up step 4 has started the transmit
    # path in the same process; before that it reports 0, which is no version at all. Every run on
    # the simulated bus starts a new board, which has never been brought up. The texts are the
    # tool's own.
    version = module.get_tx_firmware_version()
    if version != 0:
        return f"{version:#010x}"
    if "Simulated PCI bus" in ostrel.driver_version():
        return ("not read: the simulated board was just started (every run of ostrel starts a new "
                "one; 'ostrel bringup' brings it up and prints the version)")
    return ("not read: the driver reads it in the program that runs bring-up step 4 ('ostrel "
            "bringup' prints it)")


def info(module, board):
    print(f"Board index:         {board}")
    print(f"Slot ID:             {module.get_id()}")
    print(f"Firmware version:    {module.get_firmware_version():#010x}")
    print(f"TX firmware version: {_tx_firmware_version(module)}")
    print(f"FPGA temperature:    {module.get_fpga_temperature():.1f} C")
    print(f"Driver version:      {ostrel.driver_version()}")
    return 0


def health(module, board):
    del board
    report = module.health()
    print("Rail  Voltage    Current    VOUT  IOUT  State")
    for rail in report.rails:
        print(f"{rail.index:>4}  {rail.voltage:>7.3f} V  {rail.current:>7.3f} A  "
              f"{rail.voltage_status:#04x}  {rail.current_status:#04x}  {rail.state}")
    print(f"Temperature 1: {report.temperature1:.1f} C")
    print(f"Temperature 2: {report.temperature2:.1f} C")
    if not report.faulted:
        return 0
    print("Rails in fault: " + ", ".join(str(index) for index in report.faulted))
    return 1


COMMANDS = {
    "info": (info, "board index, slot ID, firmware versions, temperature, driver version"),
    "health": (health, "voltage, current and status of every rail, and the temperatures"),
}


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python3 -m ostrel",
                                     description="The module board from Python.")
    parser.add_argument("--board", type=int, default=0, help="board index on the PCI bus")
    commands = parser.add_subparsers(dest="command", required=True)
    for name, (_, text) in COMMANDS.items():
        commands.add_parser(name, help=text)
    options = parser.parse_args(argv)
    if options.board < 0:
        parser.error("--board: a board index is 0 or more")
    try:
        with ostrel.open(options.board) as module:
            return COMMANDS[options.command][0](module, options.board)
    except ostrel.DriverError as error:
        print(f"ostrel: {error}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
