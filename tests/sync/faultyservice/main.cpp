// quorvane-service-test: quorvane-service with the faults and redirections the tests of the program
// ask of it (servicefaults.h); the tests run this one, users the other.
#include "service/servicemain.h"
#include "servicefaults.h"
#include "servicestore/servicestore.h"

int main(int argc, char* argv[])
{
    if (!limitTemporaryRoom())
        return 1;
    ServiceProgram program(argc, argv);
    if (!program.serves())
        return program.exitCode();
    FaultyServer server(&program.store(), program.options());
    return program.serve(server);
}
