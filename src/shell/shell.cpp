// placeholder until the shell modules land
