/*
 * Tests the PC information report at two levels. PcInfoEntries and the per-section text builders
 * are fed the fixed PcFacts from FixedFacts, so every line of the six entries can be compared
 * exactly. These comparisons include the fallbacks for missing values and the lookup tables for
 * numeric codes. The Linux source parsers for os-release, meminfo, cpuinfo and mounts are checked
 * on small inline texts. Finally, the real machine's facts go through StartLogging and LogPcInfo,
 * and the log file is searched for each label, since the values depend on the machine.
 */
#include "common/core/pcinfo.h"

#include "common/core/moxerrorlog.h"
#include "platform/sysinfo.h"
#include "support/testenv.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

PcFacts FixedFacts()
{
    PcFacts f;
    f.Os.Bits = 64;
    f.Os.MajorVersion = 6;
    f.Os.MinorVersion = 1;
    f.Os.Build = 7601;
    f.Os.PlatformId = 2;
    f.Os.Name = "Debian GNU/Linux 12 (bookworm)";
    f.Os.PlatformText = "Linux 6.1.0-18-amd64";
    f.Os.ServicePack = "";
    // The six byte counts map in order to the six memory lines, and each is divided by 1024000:
    // 8192000000 prints as 8000.000, 1024000 as 1.000, and 2147352576 as 2097.024, so every figure
    // is exact to three decimals.
    f.Memory = {8192000000ull, 4096000000ull, 1024000ull, 512000ull, 2147352576ull, 2000000000ull};
    // Drive type codes 3 and 2 print as Fixed and Removable. The D mount point keeps its space,
    // because the report prints the path unchanged.
    f.Drives = {
        {'C', "/", 102400000000ull, 51200000ull, 3},
        {'D', "/media/usb stick", 2048000ull, 0ull, 2},
    };
    f.Cpu.Architecture = 0;
    f.Cpu.OemId = 0;
    f.Cpu.Vendor = "GenuineIntel";
    // Printed padded to eight hex digits as 0x00000FFF.
    f.Cpu.ActiveProcessorMask = 0xFFF;  // twelve processors
    f.Cpu.NumberOfProcessors = 12;
    f.Cpu.ProcessorType = 586;
    f.Cpu.ProcessorLevel = 6;
    // Model 85 in the high byte and stepping 7 in the low byte give 85*256+7 = 21767. The report
    // shows this both as the raw revision and split into model and stepping in the Processor level
    // line.
    f.Cpu.ProcessorRevision = 85 * 256 + 7;
    f.Cpu.ProcessorName = "Some CPU @ 2.40GHz";
    f.Cpu.SpeedMhz = "2394";
    // The page size is printed in KBytes: 4096 / 1024 = 4.
    f.Cpu.PageSize = 4096;
    return f;
}

std::string ReadFile(const std::string& path)
{
    // Binary mode keeps the \r\n line ends that the log assertions search for. A file that cannot
    // be opened yields an empty string, so the label checks fail instead of crashing.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(PcInfo, ReportOfFixedFacts)
{
    const std::vector<std::string> entries = PcInfoEntries(FixedFacts());
    // The six entries are the opening banner, OS, memory, disk, CPU and closing banner. Every line
    // ends in \r\n, and each section ends in a blank line.
    ASSERT_EQ(6u, entries.size());
    EXPECT_EQ(">>>>>>>>>>>>>>>>>   PC INFO  <<<<<<<<<<<<<<<<<<<<<<\r\n", entries[0]);
    // Platform ID prints the numeric id in parentheses before the platform text, and an empty
    // service pack still prints its label.
    EXPECT_EQ(".......  O/S INFO .......\r\n"
              "  O/S Bits      : 64\r\n"
              "  Major Version : 6\r\n"
              "  Minor Version : 1\r\n"
              "  O/S Name      : Debian GNU/Linux 12 (bookworm)\r\n"
              "  Build         : 7601\r\n"
              "  Platform ID   : (2)  Linux 6.1.0-18-amd64\r\n"
              "  Service Pack  : \r\n"
              "\r\n",
              entries[1]);
    EXPECT_EQ(".......  PC MEMORY INFO .......\r\n"
              "  Memory (Total)              : 8000.000 MB \r\n"
              "  Memory (Available)          : 4000.000 MB \r\n"
              "  Page(Swap)File (Total)      : 1.000 MB \r\n"
              "  Page(Swap)File (Available)  : 0.500 MB \r\n"
              "  Virtual Memory (Total)      : 2097.024 MB \r\n"
              "  Virtual Memory (Available)  : 1953.125 MB \r\n"
              "\r\n",
              entries[2]);
    // Disk sizes use the same 1024000 divisor, so 102400000000 bytes become 100000.000 and 0 free
    // bytes print as 0.000. The drive count line comes after all the drives.
    EXPECT_EQ(".......  DISK INFO .......\r\n"
              "Disk C (/)\r\n"
              "  Total Space : 100000.000 MBytes \r\n"
              "  Free Space  : 50.000 MBytes \r\n"
              "    Drive Type  : Fixed.\r\n"
              "\r\n"
              "Disk D (/media/usb stick)\r\n"
              "  Total Space : 2.000 MBytes \r\n"
              "  Free Space  : 0.000 MBytes \r\n"
              "    Drive Type  : Removable.\r\n"
              "\r\n"
              "  Number of Drives : 2\r\n"
              "\r\n",
              entries[3]);
    EXPECT_EQ(".......  CPU INFO .......\r\n"
              "  Architecture                : PROCESSOR_ARCHITECTURE_INTEL\r\n"
              "  OEM ID (vendor)             : 0 (GenuineIntel)\r\n"
              "  Active processor mask       : 0x00000FFF\r\n"
              "  Number of processors        : 12\r\n"
              "  Processor type              : Intel Pentium\r\n"
              "  Processor level             : x86 Family 6 Model 85 Stepping 7\r\n"
              "  Processor name              : Some CPU @ 2.40GHz\r\n"
              "  Speed (registry)            : 2394 MHz\r\n"
              "  Processor Revision          : 21767\r\n"
              "  Page size (KBytes)          : 4\r\n"
              "\r\n",
              entries[4]);
    EXPECT_EQ(">>>>>>>>>>>>>>>>> END PC INFO <<<<<<<<<<<<<<<<<<<<<<\r\n", entries[5]);
}

TEST(PcInfo, OptionalAndFallbackLines)
{
    PcFacts f = FixedFacts();
    // A product suite, absent from the fixed facts, adds its own line right after Service Pack.
    f.Os.Bits = 32;
    f.Os.ProductSuite = " (Terminal Server  )";
    const std::string os = OsInfoText(f.Os);
    EXPECT_NE(std::string::npos, os.find("  O/S Bits      : 32\r\n"));
    EXPECT_NE(std::string::npos, os.find("  Service Pack  : \r\n  Product Suite :  (Terminal Server  )\r\n\r\n"));

    // An empty speed shows N/A and an empty vendor drops the parenthesised name. Type 0 has no
    // table text, and architecture 5 is not the Intel code 0, so the Processor level line is left
    // out.
    f.Cpu.SpeedMhz.clear();
    f.Cpu.Vendor.clear();
    f.Cpu.Architecture = 5;
    f.Cpu.ProcessorType = 0;
    const std::string cpu = CpuInfoText(f.Cpu);
    EXPECT_NE(std::string::npos, cpu.find("  Speed (registry)            : N/A\r\n"));
    EXPECT_NE(std::string::npos, cpu.find("  OEM ID (vendor)             : 0\r\n"));
    EXPECT_NE(std::string::npos, cpu.find("  Processor type              : \r\n"));
    EXPECT_NE(std::string::npos, cpu.find("PROCESSOR_ARCHITECTURE_ARM"));
    EXPECT_EQ(std::string::npos, cpu.find("Processor level"));  // only for the Intel architecture

    // With no drives, the section still has its header and a count of 0.
    EXPECT_EQ(".......  DISK INFO .......\r\n  Number of Drives : 0\r\n\r\n", DiskInfoText({}));
}

TEST(PcInfo, Tables)
{
    // Architecture codes past the table, such as 9, and negative codes fall back to UNKNOWN.
    // Processor types with no entry map to the empty string, and drive type 7 lies past the known
    // types.
    EXPECT_STREQ("PROCESSOR_ARCHITECTURE_MSIL", ArchitectureText(8));
    EXPECT_STREQ("PROCESSOR_ARCHITECTURE_UNKNOWN", ArchitectureText(9));
    EXPECT_STREQ("PROCESSOR_ARCHITECTURE_UNKNOWN", ArchitectureText(-1));
    EXPECT_STREQ("Intel Pentium", ProcessorTypeText(586));
    EXPECT_STREQ("ALPHA 21064", ProcessorTypeText(21064));
    EXPECT_STREQ("", ProcessorTypeText(8664));
    EXPECT_STREQ("The drive type cannot be determined.", DriveTypeText(0));
    EXPECT_STREQ("The root directory does not exist.", DriveTypeText(1));
    EXPECT_STREQ("Remote (network).", DriveTypeText(4));
    EXPECT_STREQ("CD-ROM.", DriveTypeText(5));
    EXPECT_STREQ("RAM disk.", DriveTypeText(6));
    EXPECT_STREQ("The drive type is not valid.", DriveTypeText(7));
    // Each NUL byte becomes a space, and the text is wrapped in " (" and ")". The explicit length
    // of 17 keeps both NULs inside the std::string.
    EXPECT_EQ(" (Terminal Server  )", RegistryBinaryText(std::string("Terminal Server\0\0", 17)));
    EXPECT_EQ(" ()", RegistryBinaryText(""));
}

TEST(PcInfo, LinuxSourceParsers)
{
    // The comment line and the line without '=' are skipped, and both double and single quotes are
    // stripped, leaving exactly three keys.
    const auto os = platform::ParseOsRelease("# comment\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=12\n"
                                             "PRETTY_NAME='Debian 12'\nbroken line\n");
    EXPECT_EQ("Debian GNU/Linux", os.at("NAME"));
    EXPECT_EQ("12", os.at("VERSION_ID"));
    EXPECT_EQ("Debian 12", os.at("PRETTY_NAME"));
    EXPECT_EQ(3u, os.size());

    // Values given in kB are multiplied by 1024, while a count with no unit is kept as it is.
    const auto mem = platform::ParseMeminfo("MemTotal:       16314388 kB\nHugePages_Total:       0\nbad\n");
    EXPECT_EQ(16314388ull * 1024, mem.at("MemTotal"));
    EXPECT_EQ(0ull, mem.at("HugePages_Total"));

    // Only the first processor block's values are kept, so the later block's model name does not
    // overwrite First.
    const auto cpu = platform::ParseCpuInfo("processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: First\n\n"
                                            "processor\t: 1\nmodel name\t: Second\n");
    EXPECT_EQ("GenuineIntel", cpu.at("vendor_id"));
    EXPECT_EQ("First", cpu.at("model name"));

    // The \040 escape in the mount point decodes to a space.
    const auto mounts = platform::ParseMounts("/dev/sda1 / ext4 rw 0 0\n/dev/sdb1 /media/usb\\040stick vfat rw 0 0\n");
    ASSERT_EQ(2u, mounts.size());
    EXPECT_EQ("/media/usb stick", mounts[1].MountPoint);
    EXPECT_EQ("vfat", mounts[1].FsType);
}

TEST(PcInfo, DiskSpaceLetters)
{
    uint64_t freeBytes = 0, totalBytes = 0;
    ASSERT_TRUE(GetDiskSpace('c', freeBytes, totalBytes));  // lower case is upper-cased; C is "/"
    EXPECT_GT(totalBytes, 0u);
    EXPECT_LE(freeBytes, totalBytes);
    // A and B return false, and so do a digit and NUL, with free and total left to the caller.
    EXPECT_FALSE(GetDiskSpace('A', freeBytes, totalBytes));
    EXPECT_FALSE(GetDiskSpace('B', freeBytes, totalBytes));
    EXPECT_FALSE(GetDiskSpace('1', freeBytes, totalBytes));
    EXPECT_FALSE(GetDiskSpace('\0', freeBytes, totalBytes));
}

TEST(PcInfo, ThisMachineIntoTheLog)
{
    // Writes to PcInfoTest.Log under the test root. EndLogging closes the log so the whole file
    // can be read afterwards.
    StartLogging(false, "1.0", nullptr, "PcInfoTest", "", "PcInfoTest");
    LogPcInfo();
    EndLogging(false);
    const std::string log = ReadFile(testenv::Root() + "/PcInfoTest.Log");
    // Only labels are checked, because the values belong to the machine. Processor level is not
    // among them, since it is printed only for the Intel architecture code.
    const char* const labels[] = {
        ">>>>>>>>>>>>>>>>>   PC INFO  <<<<<<<<<<<<<<<<<<<<<<",
        ".......  O/S INFO .......",
        "  O/S Bits      : ",
        "  Major Version : ",
        "  Minor Version : ",
        "  O/S Name      : ",
        "  Build         : ",
        "  Platform ID   : (",
        "  Service Pack  : ",
        ".......  PC MEMORY INFO .......",
        "  Memory (Total)              : ",
        "  Memory (Available)          : ",
        "  Page(Swap)File (Total)      : ",
        "  Page(Swap)File (Available)  : ",
        "  Virtual Memory (Total)      : ",
        "  Virtual Memory (Available)  : ",
        ".......  DISK INFO .......",
        "Disk C (/)\r\n",
        "  Total Space : ",
        "  Free Space  : ",
        "    Drive Type  : ",
        "  Number of Drives : ",
        ".......  CPU INFO .......",
        "  Architecture                : ",
        "  OEM ID (vendor)             : ",
        "  Active processor mask       : 0x",
        "  Number of processors        : ",
        "  Processor type              : ",
        "  Processor name              : ",
        "  Speed (registry)            : ",
        "  Processor Revision          : ",
        "  Page size (KBytes)          : ",
        ">>>>>>>>>>>>>>>>> END PC INFO <<<<<<<<<<<<<<<<<<<<<<",
    };
    for (const char* label : labels)
        EXPECT_NE(std::string::npos, log.find(label)) << label;

    // The OS line names this system from os-release, not a Windows table.
    const PcOsFacts os = GatherOsFacts();
    // The name must come from the system's own release data, so it can be neither empty nor a
    // Windows table name.
    EXPECT_FALSE(os.Name.empty());
    EXPECT_EQ(std::string::npos, os.Name.find("Windows"));
    EXPECT_NE(std::string::npos, log.find("  O/S Name      : " + os.Name + "\r\n"));
    // The 64-bit line is required only when the kernel reports x86_64, since other machines may
    // have another width.
    if (platform::ReadKernelInfo().Machine == "x86_64") {
        EXPECT_NE(std::string::npos, log.find("  O/S Bits      : 64\r\n"));  // the OS's width, not the program's
    }
}
