/*
 * Reads the FCS file given as the only argument through the installed library, prints its event
 * and parameter counts, and fails on empty data.
 */
#include <GatrixCore.h>

#include <fstream>
#include <iostream>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 1;
    std::ifstream in(argv[1], std::ios::binary);
    FCSTools::Header header;
    header.readText(in, false);
    FCSTools::DataSet dataSet;
    dataSet.readData(in, header);
    std::cout << "events " << dataSet.data.rows << " parameters " << dataSet.data.cols << std::endl;
    return dataSet.data.empty() ? 1 : 0;
}
