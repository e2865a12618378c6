# placeholder until the demo server lands
